// TDLLBTSvrCtrller: the controller of a batch job library. It creates the job's
// data module from dmBatchClass on its first Execute, runs it, and hands its
// result back as UTF-16 text.
//
// Contract:
// - Before the first Execute and after Release, GetResultCode is "-1" and
//   GetResultMessage "Com Does not Execute!".
// - Execute runs the data module's RunBatch with a private copy of the run
//   parameters; the data module is created once and reused by later runs. An
//   error the run lets through leaves Execute; the data module stays, so its
//   result can still be read.
// - With dmBatchClass empty, Execute raises kvl::Exception with the internal
//   error text naming "dmBatchClass" and changes nothing.
// - Release frees the data module (unless it is already being destroyed); the
//   destructor calls Release.
#pragma once

#include <memory>

#include "batch/BaseBatchSD.h"
#include "server/DLLBaseSvrCtrller.h"

namespace kvl {

// A class reference: creates a new batch data module of the job.
using TdmBatchClass = std::unique_ptr<TdmBatch> (*)();

// Set by the library's start-up code to the job's data module class.
extern TdmBatchClass dmBatchClass;

class TDLLBTSvrCtrller : public TDLLBaseSvrController {
 public:
  TDLLBTSvrCtrller() = default;
  ~TDLLBTSvrCtrller() override;
  TDLLBTSvrCtrller(const TDLLBTSvrCtrller&) = delete;
  TDLLBTSvrCtrller& operator=(const TDLLBTSvrCtrller&) = delete;

  void Reserved() override;
  std::u16string GetResultCode() override;
  std::u16string GetResultMessage() override;
  void Execute(const Variant& runParams) override;
  void Release() override;

  // The data module of this controller; nullptr until the first Execute.
  TdmBatch* BatchModule() const { return BatchModule_.get(); }

 private:
  std::unique_ptr<TdmBatch> BatchModule_;
};

// The class reference of TDLLBTSvrCtrller.
TDLLBaseSvrController* CreateBTSvrCtrller();

}  // namespace kvl
