#include "port/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace port {

RegularFileReader::RegularFileReader(const std::string& path) {
  // O_NOFOLLOW: a final link fails with ELOOP. O_NONBLOCK: a pipe without a writer opens
  // at once (and a socket fails with ENXIO); reads of a regular file ignore the flag.
  m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (m_fd < 0) {
    m_error = errno;
    m_state = m_error == ENOENT || m_error == ENOTDIR ? State::kMissing
              : m_error == ELOOP || m_error == ENXIO  ? State::kNotRegular
                                                      : State::kFailed;
    return;
  }
  struct stat status {};
  if (::fstat(m_fd, &status) != 0) {
    m_error = errno;
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    m_state = State::kNotRegular;
    return;
  }
  m_size = static_cast<uint64_t>(status.st_size);
  m_state = State::kOpen;
}

RegularFileReader::~RegularFileReader() {
  if (m_fd >= 0) ::close(m_fd);
}

int64_t RegularFileReader::Read(void* buffer, size_t size) {
  if (m_state != State::kOpen) return -1;
  for (;;) {
    const ssize_t n = ::read(m_fd, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) {
      m_error = errno;
      return -1;
    }
  }
}

}  // namespace port
