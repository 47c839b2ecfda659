// The framework's texts. (Placeholder bodies: built-in texts only.)
#include "batch/BaseBatchSD.h"

namespace kvl {

std::string TdmBatch::GetBatchText(const std::string&, const std::string& builtIn) {
  return builtIn;
}
std::string TdmBatch::LookupMessage(const std::string&, const std::string&) { return ""; }
std::string TdmBatch::GetDBMessage(const std::string&, const std::string&,
                                   const std::string& builtIn) {
  return builtIn;
}

}  // namespace kvl
