// TdmRQX20: a small stand-in for the job RQX20 (monthly customer statistics),
// built on the same batch framework as the ledger rebuild. The rebuild runs it
// in-process after its commit; it checks the parameter array it was handed,
// opens its own connection, counts the ledger rows from the start month and
// reports the count in its result and its own log.
#pragma once

#include "batch/BaseBatchSD.h"

namespace kvl {

class TdmRQX20 : public TdmBatch {
 public:
  explicit TdmRQX20(Edition edition = Edition::V90) : TdmBatch(edition) {}
  const char* ClassName() const override { return "TdmRQX20"; }

  void InitRun() override;         // batch id "RQX20"
  bool CheckJobParams() override;  // the six entries the rebuild passes
  void PrepareBatch() override;    // single pass
  void DoBatch() override;         // counts the ledger rows from the start month

  std::string StartYearMonth;  // job parameter 1: "" or YYYYMM
};

}  // namespace kvl
