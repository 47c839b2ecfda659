// Block reads of the sub-steps: keys, the look-ahead over the source and the
// derived table of a block's keys; see BlockReads.h.
#include "rebuild/BlockReads.h"

#include <unordered_set>

namespace kvl {

std::string BlockKey::Normal(bool withoutCase) const {
  std::string normal;
  for (const std::string& part : parts) {
    const size_t end = part.find_last_not_of(' ');
    if (end != std::string::npos) normal.append(part, 0, end + 1);
    normal += '\x1f';
  }
  if (withoutCase) {
    for (char& c : normal) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return normal;
}

SourceLookAhead::~SourceLookAhead() {
  if (query_ == nullptr) return;
  try {
    query_->Close();
  } catch (...) {
    // closing a read cannot change the ledger; the step's own outcome stands
  }
}

std::vector<BlockKey> SourceLookAhead::KeysFrom(const BlockKey& current, size_t count) {
  std::vector<BlockKey> keys{current};
  // A block of one key needs nothing ahead: the source is not run again.
  if (count <= 1) return keys;
  std::unordered_set<std::string> seen{Normal(current)};
  if (query_ == nullptr) {
    query_ = open_();
    next_ = 0;
  }
  for (; next_ <= current_ && !query_->Eof(); ++next_) query_->Next();
  for (; keys.size() < count && !query_->Eof(); ++next_) {
    if (std::optional<BlockKey> key = keyOf_(SourceRow(*query_))) {
      if (seen.insert(Normal(*key)).second) keys.push_back(std::move(*key));
    }
    query_->Next();
  }
  return keys;
}

std::string KeyBlockTable(size_t slots, const std::vector<std::string>& columns) {
  std::string table = " (";
  for (size_t slot = 0; slot < slots; ++slot) {
    const std::string n = std::to_string(slot);
    table += slot == 0 ? "SELECT 0 AS I" : " UNION ALL SELECT " + n;
    for (const std::string& column : columns) {
      table += ", :" + column + n;
      if (slot == 0) table += " AS " + column;
    }
    table += '\n';
  }
  return table + ") K ";
}

std::vector<Variant> KeyBlockValues(const std::vector<BlockKey>& keys, size_t slots,
                                    size_t columns) {
  std::vector<Variant> values;
  values.reserve(slots * columns);
  for (size_t slot = 0; slot < slots; ++slot) {
    for (size_t column = 0; column < columns; ++column) {
      values.push_back(slot < keys.size() ? Variant(keys[slot].parts.at(column)) : Variant::Null());
    }
  }
  return values;
}

}  // namespace kvl
