// The run report handed over in memory; see RunReportHandover.h.
#include "platform/RunReportHandover.h"

#include <mutex>
#include <utility>

namespace kvl {
namespace {

std::mutex& Guard() {
  static std::mutex guard;
  return guard;
}

// The function-local statics are built on first use, so the slot and its guard exist whichever
// library calls first.
std::optional<std::string>& Slot() {
  static std::optional<std::string> slot;
  return slot;
}

}  // namespace

void HandOverRunReport(std::string json) {
  const std::lock_guard<std::mutex> lock(Guard());
  Slot() = std::move(json);
}

std::optional<std::string> TakeRunReport() {
  const std::lock_guard<std::mutex> lock(Guard());
  // Moving out of the optional leaves it engaged, holding a moved-from string, so the reset is
  // what makes the next take return nullopt.
  std::optional<std::string> report = std::move(Slot());
  Slot().reset();
  return report;
}

}  // namespace kvl
