// An exclusive lock on a folder, for work that must not run twice at once on it (two
// switches of one game). It is an advisory lock on a hidden file in the folder, taken
// without waiting; the kernel drops it when the holder's last descriptor closes, so a
// killed holder never leaves the folder locked. The file itself stays: removing it would
// let a newcomer lock a new file while an old holder still holds the removed one.
//
// Locks are per holder, not per process: a second FolderLock on the same folder in the
// same process is refused like one in another process.
#pragma once

#include <string>

namespace port {

class FolderLock {
 public:
  enum class State {
    kHeld,    // this object holds the lock
    kBusy,    // another holder has it
    kFailed,  // the lock file could not be made or opened: Error() says why
  };

  // Tries once to take the lock of folder (its file folder + "/" + name).
  FolderLock(const std::string& folder, const std::string& name);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  State GetState() const { return m_state; }
  bool Held() const { return m_state == State::kHeld; }
  // The system's error number when the lock file failed; 0 otherwise.
  int Error() const { return m_error; }

  // Whether some holder has the lock of folder now (false when there is no lock file).
  static bool IsLocked(const std::string& folder, const std::string& name);

 private:
  int m_fd = -1;
  State m_state = State::kFailed;
  int m_error = 0;
};

}  // namespace port
