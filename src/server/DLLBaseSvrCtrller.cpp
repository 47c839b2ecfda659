// The controller class reference and the internal error text.
#include "server/DLLBaseSvrCtrller.h"

namespace kvl {

TDLLSvrControllerClass DLLSvrControllerClass = nullptr;

std::string InternalErrorText(const std::string& variableName) {
  return "KVL DLL Internal Error :\rNot Assign \"" + variableName + "\" varible";
}

}  // namespace kvl
