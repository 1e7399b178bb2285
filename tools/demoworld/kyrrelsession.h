// One initialised instance of the package library, released when the object goes.
#pragma once

#include <cstdint>
#include <string>

#include "kyrrel/vfs.h"

namespace demoworld {

class KyrrelSession {
 public:
  KyrrelSession();
  ~KyrrelSession();
  KyrrelSession(const KyrrelSession&) = delete;
  KyrrelSession& operator=(const KyrrelSession&) = delete;

  // Null when the library could not make or initialise an instance.
  VFS* operator->() const { return m_vfs; }
  explicit operator bool() const { return m_vfs != nullptr; }

  // "<what> failed (library error N)" with the library's last error, which is one value
  // for the whole process: with other sessions at work it may be theirs.
  std::string Failure(const std::string& what) const;

 private:
  VFS* m_vfs = nullptr;
};

// The path of a package's file inside its mount: "\" + path with "\" separators.
std::string MountPath(const std::string& relative);

}  // namespace demoworld
