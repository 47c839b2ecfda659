// The batch log file. (Placeholder bodies: the log is not written yet.)
#include "batch/BatchLog.h"

#include "batch/BaseBatchSD.h"

namespace kvl {

void TdmBatch::OpenLog() {}
void TdmBatch::WriteLog(const std::string&) {}
bool TdmBatch::CloseLog() { return true; }
std::string TdmBatch::GetWebPage() { return ""; }

}  // namespace kvl
