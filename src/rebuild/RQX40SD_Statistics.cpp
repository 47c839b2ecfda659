// Step 3 of the ledger rebuild: the customers' monthly statistics.
#include "rebuild/RQX40SD.h"

namespace kvl {

bool TdmRQX40::RecomputeMonthlyStatistics() {
  return true;  // filled in with its sub-steps
}

}  // namespace kvl
