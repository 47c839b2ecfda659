// Sibling job libraries loaded in-process: finding the library file in the
// module folders (with the file-update check), loading it, and the wrapper
// TBTSvr that owns the sibling's controller and unloads the library after it.
#include <utility>

#include "batch/BaseBatchSD.h"
#include "platform/Env.h"
#include "platform/Text.h"
#include "update/KVDownLoadNewFileU.h"

namespace kvl {
namespace {

// The file name of a job library: the job code followed by "S.so".
std::string JobLibraryFileName(const std::string& jobCode) {
  return jobCode + "S.so";
}

// The file-update check of a module file, on the batch's connection.
bool ModuleFileUsable(const std::string& path, TKvADOConnection& connection) {
  std::string message;
  return CheckFileVersion(path, connection, message);
}

}  // namespace

bool TdmBatch::FindBatchServerFile(const std::string& jobCode, std::string& path) {
  const std::string fileName = JobLibraryFileName(jobCode);
  std::string packageFolder;
  for (const std::string& folder : DLLPaths.Lines()) {
    path = folder + fileName;
    if (Env::Default().FileExists(path) && ModuleFileUsable(path, *dbBatch)) return true;
    if (packageFolder.empty() && UpperCase(folder).find("S_PKG") != std::string::npos) {
      packageFolder = folder;
    }
  }
  if (DLLPaths.Empty()) {
    path.clear();
    return false;
  }
  // Found nowhere (or not usable): the package folder, else the first folder,
  // where the update check may still bring the file.
  if (packageFolder.empty()) packageFolder = DLLPaths[0];
  path = packageFolder + fileName;
  return ModuleFileUsable(path, *dbBatch);
}

bool TdmBatch::CreateBatchServer(const std::string& jobCode, std::unique_ptr<TBTSvr>& server) {
  std::string path;
  if (!FindBatchServerFile(jobCode, path)) return false;
  DynamicLibrary library = DynamicLibrary::Load(path);
  if (!library) return false;
  const auto getController = library.Function<GetSvrControllerProc>("GetSvrController");
  if (!getController) return false;  // the library is unloaded with `library`
  // The sibling's own object, freed through its virtual destructor.
  std::unique_ptr<TDLLBaseSvrController> controller;
  try {
    controller.reset(getController());
  } catch (...) {
    // The error object belongs to the library that is about to be unloaded, so
    // it must not travel further: a library that cannot make its controller is
    // one that yields none.
    return false;
  }
  if (!controller) return false;
  server = std::make_unique<TBTSvr>(std::move(library), std::move(controller));
  return true;
}

TBTSvr::TBTSvr(DynamicLibrary handle, std::unique_ptr<TDLLBaseSvrController> controller)
    : Handle_(std::move(handle)), Controller_(std::move(controller)) {}

void TBTSvr::Execute(const Variant& runParams) {
  if (Controller_) Controller_->Execute(runParams);
}

}  // namespace kvl
