// The module-wide reference to the controller class that GetSvrController
// instantiates, and the text of the library's internal errors. The controller
// interface itself is public (kvl/SvrController.h).
#pragma once

#include <string>

#include "kvl/SvrController.h"

namespace kvl {

// A class reference: creates a new controller that the caller owns.
using TDLLSvrControllerClass = TDLLBaseSvrController* (*)();

// Empty until the controller unit registers its class when the library loads.
extern TDLLSvrControllerClass DLLSvrControllerClass;

// "KVL DLL Internal Error :" CR "Not Assign "<name>" varible": the error raised
// when a class reference the library needs was never set.
std::string InternalErrorText(const std::string& variableName);

}  // namespace kvl
