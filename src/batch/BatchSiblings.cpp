// Sibling job libraries loaded in-process. (Placeholder bodies: no sibling
// library is ever found.)
#include "batch/BaseBatchSD.h"

namespace kvl {

bool TdmBatch::FindBatchServerFile(const std::string&, std::string& path) {
  path.clear();
  return false;
}

bool TdmBatch::CreateBatchServer(const std::string&, std::unique_ptr<TBTSvr>& server) {
  server.reset();
  return false;
}

TBTSvr::TBTSvr(DynamicLibrary handle, TDLLBaseSvrController* controller)
    : Handle_(std::move(handle)), Controller_(controller) {}

TBTSvr::~TBTSvr() {
  delete Controller_;  // the sibling's own object, freed through its virtual destructor
  Controller_ = nullptr;
}

void TBTSvr::Execute(const Variant& runParams) {
  if (Controller_) Controller_->Execute(runParams);
}

}  // namespace kvl
