// Reading a file whole to check what is on disk (a digest of a game file): only a
// regular file is read. A symbolic link at the end of the path is not followed, and a
// pipe or device in the file's place is told apart without waiting on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace port {

class RegularFileReader {
 public:
  enum class State {
    kOpen,        // a regular file, ready to read
    kMissing,     // nothing at the path (or a file where a folder should be)
    kNotRegular,  // a link, folder, pipe, socket or device
    kFailed,      // it could not be opened or looked at: Error() says why
  };

  explicit RegularFileReader(const std::string& path);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  State GetState() const { return m_state; }
  // The system's error number of the failed open, look or read; 0 when none failed.
  int Error() const { return m_error; }
  // The size the file had when it was opened.
  uint64_t Size() const { return m_size; }
  // Reads up to size bytes from the current position: the count read, 0 at the end,
  // -1 on failure (Error() says why). Interrupted reads are retried.
  int64_t Read(void* buffer, size_t size);

 private:
  int m_fd = -1;
  State m_state = State::kFailed;
  int m_error = 0;
  uint64_t m_size = 0;
};

}  // namespace port
