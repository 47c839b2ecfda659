// Sub-steps 2-6 (offset documents), 2-7 (bad-debt losses) and 2-8
// (exchange-rate adjustments) of the ledger rebuild.
#include "rebuild/RQX40SD.h"

namespace kvl {

bool TdmRQX40::RebuildOffsetDocuments() {
  return true;  // filled in with its sub-steps
}

bool TdmRQX40::RebuildBadDebtLosses() {
  return true;  // filled in with its sub-steps
}

bool TdmRQX40::RebuildExchangeAdjustments() {
  return true;  // filled in with its sub-steps
}

}  // namespace kvl
