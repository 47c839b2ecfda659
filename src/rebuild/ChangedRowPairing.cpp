// The pairing of a preview's differing rows into changed rows; see
// ChangedRowPairing.h.
#include "rebuild/ChangedRowPairing.h"

#include <algorithm>
#include <utility>

namespace kvl {

// The member list declares keyAt_ before key_, so keyAt_ already holds the moved positions when
// key_ is sized from it: one empty optional per key position.
ChangedRowPairing::ChangedRowPairing(std::vector<size_t> key, Line line)
    : keyAt_(std::move(key)), line_(std::move(line)), key_(keyAt_.size()) {}

namespace {

// A position beyond the row's width reads as none, the same as a null value; the static kNone lets
// the result be a reference, so no value is copied.
const std::optional<std::string>& ValueAt(const LedgerTableRow& row, size_t at) {
  static const std::optional<std::string> kNone;
  return at < row.values.size() ? row.values[at] : kNone;
}

}  // namespace

// Optionals compare equal when both are none, so two rows with a null in the same key position
// count as one key.
bool ChangedRowPairing::SameKey(const LedgerTableRow& row) const {
  for (size_t i = 0; i < keyAt_.size(); ++i) {
    if (ValueAt(row, keyAt_[i]) != key_[i]) return false;
  }
  return true;
}

// Each unit of difference is one line: a row occurring 3 times before and once after goes out as
// two "removed" lines.
void ChangedRowPairing::Unpaired(const LedgerTableRow& row, long long before, long long after) {
  for (long long i = after; i < before; ++i) line_(kChangeRemoved, row);
  for (long long i = before; i < after; ++i) line_(kChangeAdded, row);
}

void ChangedRowPairing::Take(LedgerTableRow& row, long long before, long long after) {
  // A new key first settles the previous one, so rows are paired only within one run of equal
  // keys.
  if (!hasKey_ || !SameKey(row)) {
    if (hasKey_) EndKey();
    for (size_t i = 0; i < keyAt_.size(); ++i) key_[i] = ValueAt(row, keyAt_[i]);
    hasKey_ = true;
  }
  removed_ += std::max(0LL, before - after);
  added_ += std::max(0LL, after - before);
  // Once a key has two removals or two additions it can no longer pair. removed_ or added_ stays
  // above 1 until EndKey, so every later row of that key also goes straight out here.
  if (removed_ > 1 || added_ > 1) {
    // No pair under this key: what is held, and the rest of its rows, go out
    // as they are.
    for (size_t i = 0; i < heldCount_; ++i) Unpaired(held_[i].row, held_[i].before, held_[i].after);
    heldCount_ = 0;
    Unpaired(row, before, after);
    return;
  }
  if (heldCount_ == held_.size()) held_.emplace_back();
  Held& held = held_[heldCount_++];
  // The swap hands the caller the held slot's old storage. The resize keeps `row` as wide as the
  // row just taken.
  held.row.values.swap(row.values);
  row.values.resize(held.row.values.size());
  held.before = before;
  held.after = after;
  mostHeld_ = std::max(mostHeld_, heldCount_);
}

void ChangedRowPairing::EndKey() {
  // A single row is either removed or added, never both. So one removal and one addition mean two
  // held rows, and the removed one (before > after) is the old row.
  if (removed_ == 1 && added_ == 1 && heldCount_ == 2) {
    const bool oldFirst = held_[0].before > held_[0].after;
    line_(kChangedFrom, held_[oldFirst ? 0 : 1].row);
    line_(kChangedTo, held_[oldFirst ? 1 : 0].row);
    ++changed_;
  } else {
    for (size_t i = 0; i < heldCount_; ++i) Unpaired(held_[i].row, held_[i].before, held_[i].after);
  }
  heldCount_ = 0;
  removed_ = 0;
  added_ = 0;
}

void ChangedRowPairing::Finish() {
  // Clearing hasKey_ lets a later Take begin a fresh key instead of comparing against the last
  // one.
  if (hasKey_) EndKey();
  hasKey_ = false;
}

}  // namespace kvl
