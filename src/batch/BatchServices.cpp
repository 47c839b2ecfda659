// Back-end service objects and user-defined field updates. (Placeholder bodies:
// the "nothing configured" behaviour: no service is started, no option is known,
// no user-defined field is updated.)
#include "batch/BaseBatchSD.h"

namespace kvl {

void TdmBatch::StartServices() {}
void TdmBatch::StartCustomTxnManager() {}
std::string TdmBatch::GetSysOption(const std::string&) { return ""; }
Variant TdmBatch::CallBrevanFunction(const std::string&, const Variant&) { return Variant(); }
std::string TdmBatch::GetRunGUID() { return RunGUID; }
bool TdmBatch::UpdateUDFFields() { return true; }

}  // namespace kvl
