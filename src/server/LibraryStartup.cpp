// The start-up of a job library: registers the job's data module class, built
// for this library's edition. Nothing else runs when the library is loaded.
// KVL_DATA_MODULE_HEADER, KVL_DATA_MODULE_CLASS and KVL_LIBRARY_EDITION (90 or
// 70) are given by the build of each job library.
#include KVL_DATA_MODULE_HEADER

#include "server/DLLBTSvrCtrller.h"

namespace {

#if KVL_LIBRARY_EDITION == 90
constexpr kvl::Edition kLibraryEdition = kvl::Edition::V90;
#elif KVL_LIBRARY_EDITION == 70
constexpr kvl::Edition kLibraryEdition = kvl::Edition::V70;
#else
#error "KVL_LIBRARY_EDITION must be 90 or 70"
#endif

std::unique_ptr<kvl::TdmBatch> CreateDataModule() {
  return std::make_unique<kvl::KVL_DATA_MODULE_CLASS>(kLibraryEdition);
}

[[maybe_unused]] const bool kDataModuleRegistered = [] {
  kvl::dmBatchClass = &CreateDataModule;
  return true;
}();

}  // namespace
