// The data-access errors; see DbErrors.h.
#include "data/DbErrors.h"

namespace kvl {

namespace {
// Without entries the error still needs a message for what(), so an empty list falls back to a
// fixed text.
std::string FirstMessage(const std::vector<DBErrorEntry>& entries) {
  return entries.empty() ? std::string("Database error") : entries.front().message;
}
}  // namespace

// The base is built before entries_, so the first message is read before the vector is moved into
// the member.
EDBEngineError::EDBEngineError(std::vector<DBErrorEntry> entries)
    : EDatabaseError(FirstMessage(entries)), entries_(std::move(entries)) {}

// A single message becomes one entry, so Entries() is never empty for this form.
EDBEngineError::EDBEngineError(const std::string& message, int code, std::string sqlState)
    : EDatabaseError(message), entries_{DBErrorEntry{code, message, std::move(sqlState)}} {}

}  // namespace kvl
