// Loading shared libraries with dlopen and looking up their exports with dlsym.
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "platform/RegularFile.h"

namespace kvl {

DynamicLibrary DynamicLibrary::Load(const std::string& pathOrName) {
  DynamicLibrary library;
  library.path_ = pathOrName;
  // The loader would open a FIFO at the path and wait for a writer for good.
  if (pathOrName.find('/') != std::string::npos) {
    const RegularFile file = RegularFile::Open(pathOrName);
    if (!file.Opened() && !file.Missing()) {
      library.error_ = file.Problem();
      return library;
    }
  }
  ::dlerror();
  library.handle_ = ::dlopen(pathOrName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle_) {
    const char* text = ::dlerror();
    library.error_ = text ? text : ("cannot load " + pathOrName);
  }
  return library;
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

DynamicLibrary::~DynamicLibrary() {
  Unload();
}

void* DynamicLibrary::Symbol(const std::string& name) const {
  if (!handle_) return nullptr;
  return ::dlsym(handle_, name.c_str());
}

void DynamicLibrary::Unload() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

}  // namespace kvl
