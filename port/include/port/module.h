// A shared library loaded at run time (dlopen/dlsym/dlclose). The library stays loaded
// while the Module lives.
#pragma once

#include <string>

namespace port {

class Module {
 public:
  Module() = default;
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;
  Module(Module&& other) noexcept;
  Module& operator=(Module&& other) noexcept;

  // Loads the library at path (a path with a '/' is taken as it is; a bare name is
  // searched the system's way). Unloads whatever was loaded before.
  bool Load(const std::string& path);
  void Unload();
  bool IsLoaded() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* Symbol(const char* name) const;
  // The loader's text for the last failure of Load or Symbol.
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  mutable std::string error_;
};

}  // namespace port
