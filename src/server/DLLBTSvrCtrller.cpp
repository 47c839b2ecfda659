// The batch controller, and its registration as the library's controller class.
#include "server/DLLBTSvrCtrller.h"

#include "platform/Text.h"

namespace kvl {

TdmBatchClass dmBatchClass = nullptr;

namespace {
// Registers the controller class once, when the library is loaded.
[[maybe_unused]] const bool kControllerRegistered = [] {
  DLLSvrControllerClass = &CreateBTSvrCtrller;
  return true;
}();
}  // namespace

TDLLBaseSvrController* CreateBTSvrCtrller() {
  return new TDLLBTSvrCtrller();
}

TDLLBTSvrCtrller::~TDLLBTSvrCtrller() {
  Release();
}

void TDLLBTSvrCtrller::Reserved() {}

std::u16string TDLLBTSvrCtrller::GetResultCode() {
  if (!BatchModule_) return u"-1";
  return Utf8ToUtf16(BatchModule_->ResultCode);
}

std::u16string TDLLBTSvrCtrller::GetResultMessage() {
  if (!BatchModule_) return u"Com Does not Execute!";
  return Utf8ToUtf16(BatchModule_->ResultMessage);
}

void TDLLBTSvrCtrller::Execute(const Variant& runParams) {
  const Variant params = runParams;
  if (!BatchModule_) {
    if (!dmBatchClass) throw Exception(InternalErrorText("dmBatchClass"));
    BatchModule_ = dmBatchClass();
  }
  BatchModule_->RunBatch(params);
}

void TDLLBTSvrCtrller::Release() {
  std::unique_ptr<TdmBatch> module = std::move(BatchModule_);
  // A module that is already being destroyed is freed by whoever destroys it.
  if (module && module->Destroying()) (void)module.release();
}

}  // namespace kvl
