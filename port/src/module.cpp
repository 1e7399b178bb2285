/*
 * Owns at most one dlopen handle; loading or move-assigning closes the current library first, so a
 * failed load leaves none.
 */
#include "port/module.h"

#include <dlfcn.h>

#include <utility>

namespace port {

Module::~Module() { Unload(); }

// The source keeps a null handle, so its destructor closes nothing.
Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Module& Module::operator=(Module&& other) noexcept {
  if (this != &other) {
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool Module::Load(const std::string& path) {
  Unload();
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* text = dlerror();
    error_ = text != nullptr ? text : "dlopen failed";
    return false;
  }
  error_.clear();
  return true;
}

void Module::Unload() {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
  }
}

void* Module::Symbol(const char* name) const {
  if (handle_ == nullptr) {
    error_ = "no library loaded";
    return nullptr;
  }
  // Discards any stale error, so text read after a null dlsym result belongs to this lookup.
  dlerror();
  void* address = dlsym(handle_, name);
  // A symbol whose address is null also ends here, with the fallback text.
  if (address == nullptr) {
    const char* text = dlerror();
    error_ = text != nullptr ? text : "symbol not found";
  }
  return address;
}

}  // namespace port
