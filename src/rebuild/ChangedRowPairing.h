// The pairing of a preview's differing rows into changed rows. The rows come
// ordered by key, each a distinct row with how often it occurs before and after
// the run (the two differ). Where a key has exactly one row removed and one
// added (rows it keeps do not come), the two are one changed row: the old row
// as "changed-from", then the new one as "changed-to". Any other key's rows go
// out as "removed" or "added", as often as they are removed or added: nothing
// is paired by guess. At most the two rows of one pair are held at a time.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rebuild/RQX40SD_Preview.h"

namespace kvl {

class ChangedRowPairing {
 public:
  // Receives each line of the file: its change text and the row.
  using Line = std::function<void(const char* change, const LedgerTableRow& row)>;

  // `key` lists the positions of the key's values in a row.
  ChangedRowPairing(std::vector<size_t> key, Line line);

  // The next differing row: `before` and `after` are how often it occurs. The
  // caller fills `row` anew for each row: where the row is held, its values
  // are taken in exchange for storage of the pairing's own, and `row` keeps its
  // width with values left unspecified.
  void Take(LedgerTableRow& row, long long before, long long after);
  // After the last row: what the last key holds goes out.
  void Finish();

  long long Changed() const { return changed_; }
  // The most rows held at once.
  size_t MostHeld() const { return mostHeld_; }

 private:
  struct Held {
    LedgerTableRow row;
    long long before;
    long long after;
  };

  bool SameKey(const LedgerTableRow& row) const;
  void EndKey();
  void Unpaired(const LedgerTableRow& row, long long before, long long after);

  std::vector<size_t> keyAt_;
  Line line_;
  // The key of the rows so far (none before the first row): its values are
  // copied into place, so that a row of the same key costs no allocation.
  bool hasKey_ = false;
  std::vector<std::optional<std::string>> key_;
  // The rows held: the first heldCount_ of held_, whose storage is reused.
  std::vector<Held> held_;
  size_t heldCount_ = 0;
  long long removed_ = 0;  // rows removed under the key so far
  long long added_ = 0;
  long long changed_ = 0;
  size_t mostHeld_ = 0;
};

}  // namespace kvl
