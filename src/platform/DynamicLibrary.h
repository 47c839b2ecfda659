// Loading shared libraries and looking up their exports (dlopen/dlsym).
//
// Contract:
// - Load takes a path, or a bare name that the dynamic loader searches for
//   (LD_LIBRARY_PATH, the run path, the system folders). The library is loaded
//   with RTLD_NOW | RTLD_LOCAL, so two job libraries keep their own symbols.
// - A path (a name with a "/") must name a regular file: anything else there (a
//   FIFO, a folder, a device) is refused without being opened by the loader,
//   which would wait at a FIFO for good (platform/RegularFile.h).
// - A failed load returns an empty object; Error() then holds the loader's text,
//   or what lies at the path instead of a file.
// - The destructor unloads the library, Unload does it earlier; moving the object
//   hands the loaded library over, leaving the source empty.
#pragma once

#include <string>

namespace kvl {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  static DynamicLibrary Load(const std::string& pathOrName);

  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;
  ~DynamicLibrary();

  bool IsLoaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return IsLoaded(); }
  const std::string& Error() const { return error_; }
  const std::string& Path() const { return path_; }

  // The address of an export, or nullptr.
  void* Symbol(const std::string& name) const;
  template <typename F>
  F Function(const std::string& name) const {
    return reinterpret_cast<F>(Symbol(name));
  }

  // Unloads now (the destructor does the same).
  void Unload();

 private:
  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace kvl
