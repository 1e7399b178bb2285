/*
 * Mounts a size-limited tmpfs on a folder and remembers that folder, which tells Unmount whether
 * there is something to detach.
 */
#include "small_filesystem.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace port::test {

SmallFileSystem::~SmallFileSystem() { Unmount(); }

bool SmallFileSystem::Mount(const std::string& folder, uint64_t bytes, std::string& why) {
  Unmount();
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    why = "cannot mount a tmpfs of " + std::to_string(bytes) + " bytes on " + folder + ": " + std::strerror(errno);
    return false;
  }
  // Set only once the mount has succeeded, so a failed Mount leaves nothing for the destructor to
  // detach.
  m_folder = folder;
  return true;
}

void SmallFileSystem::Unmount() {
  if (m_folder.empty()) return;
  ::umount2(m_folder.c_str(), MNT_DETACH);
  m_folder.clear();
}

}  // namespace port::test
