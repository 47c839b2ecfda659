// GetSvrController, the one export of a job library.
#include "server/DLLSvrFunc.h"

extern "C" __attribute__((visibility("default"))) kvl::TDLLBaseSvrController* GetSvrController() {
  if (!kvl::DLLSvrControllerClass) {
    throw kvl::Exception(kvl::InternalErrorText("DLLSvrControllerClass"));
  }
  return kvl::DLLSvrControllerClass();
}
