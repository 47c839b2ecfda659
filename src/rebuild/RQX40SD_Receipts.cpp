// Sub-steps 2-4 (receipts) and 2-5 (refunds) of the ledger rebuild.
#include "rebuild/RQX40SD.h"

namespace kvl {

bool TdmRQX40::RebuildReceipts() {
  return true;  // filled in with its sub-steps
}

bool TdmRQX40::RebuildRefunds() {
  return true;  // filled in with its sub-steps
}

}  // namespace kvl
