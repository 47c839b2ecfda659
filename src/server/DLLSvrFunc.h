// The export of every job library: GetSvrController (declared with C linkage in
// kvl/SvrController.h). This unit is compiled into each job library itself, so
// that the export is the library's own and the only symbol it makes visible.
//
// GetSvrController returns a new controller of the class in
// DLLSvrControllerClass, owned by the caller; with that reference empty it
// raises kvl::Exception with the internal error text naming
// "DLLSvrControllerClass".
#pragma once

#include "server/DLLBaseSvrCtrller.h"
