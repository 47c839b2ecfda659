// The pairing of a preview's differing rows into changed rows; see
// ChangedRowPairing.h.
#include "rebuild/ChangedRowPairing.h"

#include <algorithm>
#include <utility>

namespace kvl {

ChangedRowPairing::ChangedRowPairing(std::vector<size_t> key, Line line)
    : keyAt_(std::move(key)), line_(std::move(line)) {}

ChangedRowPairing::Key ChangedRowPairing::KeyOf(const LedgerTableRow& row) const {
  Key key;
  for (const size_t at : keyAt_) {
    key.push_back(at < row.values.size() ? row.values[at] : std::nullopt);
  }
  return key;
}

void ChangedRowPairing::Unpaired(const LedgerTableRow& row, long long before, long long after) {
  for (long long i = after; i < before; ++i) line_(kChangeRemoved, row);
  for (long long i = before; i < after; ++i) line_(kChangeAdded, row);
}

void ChangedRowPairing::Add(const LedgerTableRow& row, long long before, long long after) {
  Key key = KeyOf(row);
  if (key_ && *key_ != key) EndKey();
  key_ = std::move(key);
  removed_ += std::max(0LL, before - after);
  added_ += std::max(0LL, after - before);
  if (removed_ > 1 || added_ > 1) {
    // No pair under this key: what is held, and the rest of its rows, go out
    // as they are.
    for (const Held& held : held_) Unpaired(held.row, held.before, held.after);
    held_.clear();
    Unpaired(row, before, after);
    return;
  }
  held_.push_back({row, before, after});
  mostHeld_ = std::max(mostHeld_, held_.size());
}

void ChangedRowPairing::EndKey() {
  if (removed_ == 1 && added_ == 1 && held_.size() == 2) {
    const bool oldFirst = held_[0].before > held_[0].after;
    line_(kChangedFrom, held_[oldFirst ? 0 : 1].row);
    line_(kChangedTo, held_[oldFirst ? 1 : 0].row);
    ++changed_;
  } else {
    for (const Held& held : held_) Unpaired(held.row, held.before, held.after);
  }
  held_.clear();
  removed_ = 0;
  added_ = 0;
}

void ChangedRowPairing::Finish() {
  EndKey();
  key_.reset();
}

}  // namespace kvl
