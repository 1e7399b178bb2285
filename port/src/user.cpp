/*
 * Tells whether the process runs with root's effective user id and whether a file belongs to some
 * other user.
 */
#include "port/user.h"

#include <sys/stat.h>
#include <unistd.h>

#include "port/file.h"

namespace port {

bool RunsAsAdministrator() { return geteuid() == 0; }

bool OwnedByAnotherUser(const char* path) {
  const std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0) return false;
  return st.st_uid != geteuid();
}

}  // namespace port
