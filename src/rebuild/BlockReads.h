// Reading what a block of source rows needs in one statement.
//
// A sub-step that reads the tables once per source row (a sum, a keyed row, a
// figure) pays a statement execution per row: a round trip on a server. At a
// row whose answer it does not hold, it reads instead the answers for that
// row's key and the keys of the rows ahead in one statement, and keeps them
// current with its own writes until the rows are done.
//
// Contract:
// - What the look-ahead reads and what a sub-step holds instead of reading again
//   is what the statement per row would read at that moment: the database does
//   the matching (the block statement compares the source row's own key texts,
//   as the statement per row compares its parameters), and the answers are kept
//   by the key as the database compares it: its parts are texts compared
//   without trailing blanks and, under a case-insensitive collation, without
//   regard to the case of letters (Normal). Two spellings of one key are then
//   one key with one answer, as the statement per row finds one set of rows.
// - SourceLookAhead runs the source statement of the sub-step a second time,
//   in the same order, and gives the keys of the rows after the current one.
//   It only guides what is read: a row whose key was not read ahead (an engine
//   that orders equal rows differently the second time) is read with the next
//   block, so answers never depend on the two runs agreeing.
// - KeyBlockTable is the derived table K(I, <columns>) of a block: one numbered
//   row per key slot. A block statement joins its tables to K with the tests of
//   the statement per row, the table's column on the left (the database then
//   compares with that column's rules, as it does with a parameter); slots
//   after the last key hold nulls, which match nothing. KeyBlockValues gives
//   its parameter values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rebuild/LedgerRows.h"

namespace kvl {

// The slots of a block statement for `wanted` keys: at least 1, and at most
// 400 (a server takes 2,100 parameters, five per slot at most here; SQLite
// unites 500 selects).
inline size_t BlockSlots(size_t wanted) {
  return wanted < 1 ? 1 : wanted > 400 ? 400 : wanted;
}

struct BlockKey {
  std::vector<std::string> parts;  // as read from the source row
  // The parts without trailing blanks (ASCII letters in lower case when
  // `withoutCase`), separated by a unit separator.
  std::string Normal(bool withoutCase = false) const;
};

class SourceLookAhead {
 public:
  // Runs the source statement again and gives its query, positioned on its
  // first row.
  using Opener = std::function<TKvADOQuery*()>;
  // The key a source row needs read, or none.
  using KeyOf = std::function<std::optional<BlockKey>(const SourceRow&)>;

  // `withoutCase`: keys compare without regard to case (the database's collation).
  SourceLookAhead(Opener open, KeyOf keyOf, bool withoutCase = false)
      : open_(std::move(open)), keyOf_(std::move(keyOf)), withoutCase_(withoutCase) {}
  ~SourceLookAhead();
  SourceLookAhead(const SourceLookAhead&) = delete;
  SourceLookAhead& operator=(const SourceLookAhead&) = delete;

  // The sub-step has moved on to its next source row (its first included).
  void NextRow() { ++current_; }
  // `current` (the current row's key) first, then the distinct keys of the
  // rows after the current one, not read ahead before: `count` keys at most
  // (with a count of 1 the source statement is not run again).
  std::vector<BlockKey> KeysFrom(const BlockKey& current, size_t count);
  // Statement executions so far (the second run of the source).
  int64_t Executions() const { return query_ ? 1 : 0; }
  // The key as the database compares it.
  std::string Normal(const BlockKey& key) const { return key.Normal(withoutCase_); }

 private:
  Opener open_;
  KeyOf keyOf_;
  bool withoutCase_ = false;
  TKvADOQuery* query_ = nullptr;
  int64_t current_ = -1;  // the sub-step's current row
  int64_t next_ = 0;      // the look-ahead's row, not yet taken
};

// The answers for the keys of the current block: at the first key not held,
// the answers for it and the keys ahead are read in one statement and replace
// those held. The caller keeps them current with its own writes.
template <typename Answer>
class BlockAnswers {
 public:
  // Fills `answers` (one per key, in order, each Answer{} at first).
  using Reader =
      std::function<void(const std::vector<BlockKey>& keys, std::vector<Answer>& answers)>;

  BlockAnswers(SourceLookAhead& ahead, size_t keys, Reader read)
      : ahead_(ahead), keys_(keys), read_(std::move(read)) {}

  Answer& Of(const BlockKey& key) {
    if (const auto found = held_.find(ahead_.Normal(key)); found != held_.end())
      return found->second;
    held_.clear();
    const std::vector<BlockKey> keys = ahead_.KeysFrom(key, keys_);
    std::vector<Answer> answers(keys.size());
    read_(keys, answers);
    for (size_t i = 0; i < keys.size(); ++i)
      held_.emplace(ahead_.Normal(keys[i]), std::move(answers[i]));
    return held_.at(ahead_.Normal(key));
  }
  // Drops the answers held: the next key is read again.
  void Forget() { held_.clear(); }

 private:
  SourceLookAhead& ahead_;
  size_t keys_;
  Reader read_;
  std::unordered_map<std::string, Answer> held_;
};

// " (SELECT 0 AS I, :A0 AS A, :B0 AS B UNION ALL SELECT 1, :A1, :B1 ...) K "
// for `slots` rows and the columns {"A", "B"}.
std::string KeyBlockTable(size_t slots, const std::vector<std::string>& columns);
// The values of KeyBlockTable's parameters: each key's parts as text, nulls in
// the slots after the last key.
std::vector<Variant> KeyBlockValues(const std::vector<BlockKey>& keys, size_t slots,
                                    size_t columns);

}  // namespace kvl
