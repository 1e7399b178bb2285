#include "port/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace port {
namespace {

// Opens the lock file without following a link in its place (a link could point the
// lock's creation anywhere). O_CLOEXEC: a launched program does not inherit the lock.
int OpenLockFile(const std::string& path, bool create) {
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (create) flags |= O_CREAT;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// flock, not fcntl record locks: those belong to the process, so a second lock in the
// same process would be granted, and closing any descriptor of the file would drop it.
int TryFlock(int fd) {
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

FolderLock::FolderLock(const std::string& folder, const std::string& name) {
  m_fd = OpenLockFile(folder + "/" + name, true);
  if (m_fd < 0) {
    m_error = errno;
    return;
  }
  struct stat status {};
  if (::fstat(m_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    m_error = errno != 0 ? errno : EINVAL;
    ::close(m_fd);
    m_fd = -1;
    return;
  }
  if (TryFlock(m_fd) == 0) {
    m_state = State::kHeld;
    return;
  }
  if (errno == EWOULDBLOCK) {
    m_state = State::kBusy;
  } else {
    m_error = errno;
  }
  ::close(m_fd);
  m_fd = -1;
}

FolderLock::~FolderLock() {
  if (m_fd >= 0) ::close(m_fd);  // closing drops the lock
}

bool FolderLock::IsLocked(const std::string& folder, const std::string& name) {
  const int fd = OpenLockFile(folder + "/" + name, false);
  if (fd < 0) return false;
  const bool locked = TryFlock(fd) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the lock this probe may have taken
  return locked;
}

}  // namespace port
