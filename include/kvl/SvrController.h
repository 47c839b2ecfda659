// The binary interface between a host and a job library (RQX40S.so, RQX20S.so, ...).
//
// A job library exports exactly one function, GetSvrController, with C linkage.
// Each call returns a new controller that the caller owns and frees with
// `delete` (the virtual destructor), which also frees the job's data module.
//
// The host relies on the order of the five virtual operations below, followed by
// the virtual destructor; it is part of the library's binary interface:
//   1 Reserved          does nothing
//   2 GetResultCode     the last run's result code ("-1" before any run)
//   3 GetResultMessage  the last run's result message ("Com Does not Execute!" before any run)
//   4 Execute           runs the job once with the run parameter array: a one-dimensional
//                       variant array of at least six elements (queue id, company id,
//                       user id, job parameter list, company database, run tag).
//                       Errors that the run does not report through its result leave
//                       Execute as exceptions derived from kvl::Exception.
//   5 Release           frees the data module; the results return to their defaults
//
// Result texts are UTF-16. A controller is used from one thread.
#pragma once

#include <string>

#include "kvl/Variant.h"

namespace kvl {

class TDLLBaseSvrController {
 public:
  virtual void Reserved() = 0;
  virtual std::u16string GetResultCode() = 0;
  virtual std::u16string GetResultMessage() = 0;
  virtual void Execute(const Variant& runParams) = 0;
  virtual void Release() = 0;
  virtual ~TDLLBaseSvrController() = default;
};

}  // namespace kvl

extern "C" {
// The export of every job library.
kvl::TDLLBaseSvrController* GetSvrController();
}

// The type of the export, as a host looks it up with dlsym.
using GetSvrControllerProc = kvl::TDLLBaseSvrController* (*)();
