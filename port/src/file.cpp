/*
 * Carries out the port layer's file operations with Linux system calls, on paths that NativePath
 * has converted. The operations form a table, kDefaultCalls; gCurrentCalls starts as a copy of it
 * and is handed out by reference, so entries can be replaced at run time. The path queries at the
 * end do not go through the table. DefaultOpen makes a File around one descriptor and DefaultClose
 * frees it. Opening for writing locks the whole file, which turns away a second writer and is what
 * IsOpenForWriting looks for.
 */
#include "port/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

namespace port {

struct File {
  int fd;
};

// Turns "data\a.txt" into "data/a.txt". An empty result means the path cannot name anything here,
// and callers must treat it as a failure rather than pass it on.
std::string NativePath(const char* path) {
  if (path == nullptr || path[0] == '\0') return {};
  std::string native(path);
  // A drive-letter path ("C:" ...) is a Windows notion; nothing on this system answers to it.
  if (native.size() >= 2 && native[1] == ':') return {};
  for (char& c : native)
    if (c == '\\') c = '/';
  return native;
}

namespace {

// Locks the whole file for writing with an open-file-description lock, which (unlike a
// classic POSIX record lock) also conflicts with other descriptors of the same process.
bool LockForWriting(int fd) {
  // The braces also zero l_pid, which open-file-description locks require.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // A length of 0 reaches to the end of the file however far it grows, so appended data is covered
  // too.
  lock.l_len = 0;
  // F_OFD_SETLK does not wait: when another descriptor holds a conflicting lock, it fails at once.
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool ClearReadOnly(const std::string& native) {
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return false;
  if ((st.st_mode & S_IWUSR) != 0) return true;
  // Adds the owner's write bit and keeps the other permission bits: 0444 becomes 0644.
  return chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) == 0;
}

File* DefaultOpen(const char* path, bool read, bool write, Disposition disposition) {
  const std::string native = NativePath(path);
  if (native.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Close-on-exec keeps the descriptor out of programs we start; an inherited copy would hold the
  // write lock even after our own close.
  int flags = O_CLOEXEC;
  if (write)
    flags |= read ? O_RDWR : O_WRONLY;
  else
    flags |= O_RDONLY;
  switch (disposition) {
    case Disposition::kCreateNew:
      // O_EXCL makes the existence check and the creation one step, so of two racing creators one
      // fails.
      flags |= O_CREAT | O_EXCL;
      break;
    case Disposition::kCreateAlways:
      flags |= O_CREAT;
      // An existing read-only file must become writable first, or the open for writing would be
      // refused. O_TRUNC is left out of the flags because it would empty the file before the lock
      // is held.
      if (access(native.c_str(), F_OK) == 0 && !ClearReadOnly(native)) return nullptr;
      break;
    case Disposition::kOpenExisting:
      break;
    default:
      errno = EINVAL;
      return nullptr;
  }
  int fd;
  do {
    fd = open(native.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;

  // close may overwrite errno, so the cause of the failure is saved around it for the caller.
  auto fail = [fd]() -> File* {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  };
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail();
  // Linux lets a folder be opened for reading, so it has to be refused here.
  if (S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return fail();
  }
  if (write && !LockForWriting(fd)) return fail();
  // "Create always" empties the file only once the lock shows that nobody else writes it.
  if (disposition == Disposition::kCreateAlways && write && ftruncate(fd, 0) != 0) return fail();
  return new File{fd};
}

// Reads until size bytes, the end of the file or an error, retrying interrupted calls;
// readOnce(done) makes one read(2)-like call for the bytes after the first done.
template <typename ReadOnce>
bool ReadFully(uint32_t size, uint32_t* sizeRead, ReadOnce readOnce) {
  uint32_t total = 0;
  bool ok = true;
  while (total < size) {
    const ssize_t n = readOnce(total);
    // An interrupted call transferred nothing, so the same position is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    // Zero is the end of the file and still counts as success: asking for 10 bytes of a 4-byte
    // file gives true with a count of 4, so callers must check the count.
    if (n <= 0) break;
    total += static_cast<uint32_t>(n);
  }
  if (sizeRead != nullptr) *sizeRead = total;
  return ok;
}

bool RefuseRead(uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  return false;
}

bool DefaultRead(File* file, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (file == nullptr) return RefuseRead(sizeRead);
  return ReadFully(size, sizeRead, [&](uint32_t done) {
    return ::read(file->fd, static_cast<char*>(buffer) + done, size - done);
  });
}

// Leaves the file position alone, as pread takes its own offset; DefaultRead and DefaultSeek are
// not disturbed.
bool DefaultReadAt(File* file, uint64_t offset, void* buffer, uint32_t size, uint32_t* sizeRead) {
  if (file == nullptr) return RefuseRead(sizeRead);
  // Every position read must be a valid off_t.
  if (offset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EINVAL;
    return RefuseRead(sizeRead);
  }
  return ReadFully(size, sizeRead, [&](uint32_t done) {
    return pread(file->fd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
  });
}

bool DefaultReadAtV(File* file, uint64_t offset, const ReadSpan* spans, int count, uint32_t* sizeRead) {
  if (sizeRead != nullptr) *sizeRead = 0;
  uint64_t size = 0;
  for (int i = 0; i < count; ++i) size += spans[i].size;
  // The sum is kept in 64 bits so that it cannot wrap before this check; past it, the total fits
  // the 32-bit count reported back.
  if (file == nullptr || count < 0 || count > kMaxReadSpans || size > UINT32_MAX ||
      offset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EINVAL;
    return false;
  }
  iovec vectors[kMaxReadSpans];
  for (int i = 0; i < count; ++i) vectors[i] = {spans[i].data, spans[i].size};
  // One call normally brings everything; a short count before the end of the file
  // (a signal, a huge request) continues where it stopped.
  uint64_t total = 0;
  int first = 0;
  while (first < count && total < size) {
    const ssize_t n = preadv(file->fd, vectors + first, count - first, static_cast<off_t>(offset + total));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Bytes that arrived before the error are still reported.
      if (sizeRead != nullptr) *sizeRead = static_cast<uint32_t>(total);
      return false;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // Skip the spans filled completely and shorten the one filled in part.
    size_t left = static_cast<size_t>(n);
    while (first < count && left >= vectors[first].iov_len) left -= vectors[first++].iov_len;
    // With spans of 4 and 8 bytes and n = 6, the first span is passed, left is 2, and the second
    // now starts 2 bytes further on with 6 to go.
    if (first < count) {
      vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + left;
      vectors[first].iov_len -= left;
    }
  }
  if (sizeRead != nullptr) *sizeRead = static_cast<uint32_t>(total);
  return true;
}

bool DefaultWrite(File* file, const void* buffer, uint32_t size, uint32_t* sizeWritten) {
  uint32_t total = 0;
  bool ok = file != nullptr;
  while (ok && total < size) {
    const ssize_t n = ::write(file->fd, static_cast<const char*>(buffer) + total, size - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
    } else {
      total += static_cast<uint32_t>(n);
    }
  }
  if (sizeWritten != nullptr) *sizeWritten = total;
  return ok;
}

// Writes size bytes at offset with positional writes, retrying interrupted calls.
bool WriteAllAt(int fd, const char* data, uint64_t size, uint64_t offset, uint64_t* written) {
  uint64_t total = 0;
  while (total < size) {
    // Asks for at most 1 GiB per call; a larger size takes several rounds.
    const ssize_t n = pwrite(fd, data + total, static_cast<size_t>(std::min<uint64_t>(size - total, 1u << 30)),
                             static_cast<off_t>(offset + total));
    if (n < 0 && errno == EINTR) continue;
    // A write that makes no progress counts as a failure, otherwise the loop could spin forever.
    if (n <= 0) {
      *written = total;
      return false;
    }
    total += static_cast<uint64_t>(n);
  }
  *written = total;
  return true;
}

// Tries to copy inside the kernel first and falls back to reading and writing through a buffer. A
// source that ends early is not an error: the result is true and copied holds the smaller count.
bool DefaultCopyRange(File* from, uint64_t fromOffset, File* to, uint64_t toOffset, uint64_t size,
                      uint64_t* copied) {
  *copied = 0;
  if (from == nullptr || to == nullptr || fromOffset > static_cast<uint64_t>(INT64_MAX) - size ||
      toOffset > static_cast<uint64_t>(INT64_MAX) - size) {
    errno = EINVAL;
    return false;
  }
  uint64_t total = 0;
  while (total < size) {
    // Passing offsets by pointer leaves the positions of both files untouched. They are computed
    // afresh from total each round.
    auto in = static_cast<off_t>(fromOffset + total);
    auto out = static_cast<off_t>(toOffset + total);
    const ssize_t n = copy_file_range(from->fd, &in, to->fd, &out, static_cast<size_t>(size - total), 0);
    if (n > 0) {
      total += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) break;  // the source ended
    if (errno == EINTR) continue;
    // These four errors mean the kernel cannot copy between this pair, for example across file
    // systems; any other error ends the copy.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      *copied = total;
      return false;
    }
    // Not between these files: through a buffer of our own.
    std::vector<char> buffer(std::min<uint64_t>(size - total, 1u << 20));
    // Goes on from total, so whatever the kernel already copied is not copied again.
    while (total < size) {
      uint32_t got = 0;
      const auto want = static_cast<uint32_t>(std::min<uint64_t>(size - total, buffer.size()));
      if (!ReadFully(want, &got, [&](uint32_t done) {
            return pread(from->fd, buffer.data() + done, want - done, static_cast<off_t>(fromOffset + total + done));
          })) {
        *copied = total;
        return false;
      }
      uint64_t written = 0;
      const bool ok = WriteAllAt(to->fd, buffer.data(), got, toOffset + total, &written);
      // Counted before the result is checked, so that copied includes the part of a failed block
      // that was written.
      total += written;
      if (!ok) {
        *copied = total;
        return false;
      }
      // A short block means the source ended.
      if (got < want) break;
    }
    break;
  }
  *copied = total;
  return true;
}

// Starts writing changed pages to disk without making the data durable; that still takes
// DefaultFlush. A size of 0 means up to the end of the file.
bool DefaultStartWriteback(File* file, uint64_t offset, uint64_t size) {
  if (file == nullptr) return false;
  if (sync_file_range(file->fd, static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE) == 0)
    return true;
  return errno == ENOSYS || errno == EINVAL || errno == ESPIPE;  // a hint the system cannot take
}

int64_t DefaultSeek(File* file, int64_t distance, SeekOrigin origin) {
  if (file == nullptr) return -1;
  int whence;
  switch (origin) {
    case SeekOrigin::kBegin: whence = SEEK_SET; break;
    case SeekOrigin::kCurrent: whence = SEEK_CUR; break;
    case SeekOrigin::kEnd: whence = SEEK_END; break;
    default: errno = EINVAL; return -1;
  }
  const off_t position = lseek(file->fd, static_cast<off_t>(distance), whence);
  return position < 0 ? -1 : static_cast<int64_t>(position);
}

// Makes the file end at its current position, so callers seek first: at position 100, a 300-byte
// file is cut to 100 bytes, while a 50-byte file grows to 100 with zeros.
bool DefaultTruncate(File* file) {
  if (file == nullptr) return false;
  const off_t position = lseek(file->fd, 0, SEEK_CUR);
  return position >= 0 && ftruncate(file->fd, position) == 0;
}

bool DefaultFlush(File* file) { return file != nullptr && fsync(file->fd) == 0; }

bool DefaultClose(File* file) {
  if (file == nullptr) return false;
  const int result = ::close(file->fd);
  delete file;
  // On Linux the descriptor is gone even when close reports EINTR, so this counts as closed and
  // must not be retried.
  return result == 0 || errno == EINTR;
}

uint32_t DefaultGetAttributes(const char* path) {
  const std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0) return kInvalidAttributes;
  uint32_t attributes = 0;
  // Looks at the owner's write bit alone, whoever is running the process: mode 0464 reads as
  // read-only.
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
  if (S_ISDIR(st.st_mode)) attributes |= kAttributeDirectory;
  return attributes == 0 ? kAttributeNormal : attributes;
}

bool DefaultSetAttributes(const char* path, uint32_t attributes) {
  const std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  // Read-only takes the write bit from everybody (0664 becomes 0444), while clearing it gives
  // write permission back to the owner alone (0444 becomes 0644). Other attribute bits are
  // ignored.
  if ((attributes & kAttributeReadOnly) != 0)
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  else
    mode |= S_IWUSR;
  // No chmod when nothing changes, so the call also succeeds on files whose mode we may not
  // change.
  return mode == (st.st_mode & 07777) || chmod(native.c_str(), mode) == 0;
}

bool DefaultRemoveFile(const char* path) {
  const std::string native = NativePath(path);
  return !native.empty() && unlink(native.c_str()) == 0;
}

bool DefaultMakeDirectory(const char* path) {
  const std::string native = NativePath(path);
  return !native.empty() && mkdir(native.c_str(), 0777) == 0;
}

bool DefaultRemoveDirectory(const char* path) {
  const std::string native = NativePath(path);
  return !native.empty() && rmdir(native.c_str()) == 0;
}

bool DefaultRename(const char* from, const char* to) {
  const std::string nativeFrom = NativePath(from);
  const std::string nativeTo = NativePath(to);
  return !nativeFrom.empty() && !nativeTo.empty() && ::rename(nativeFrom.c_str(), nativeTo.c_str()) == 0;
}

// Filled by position: the order here must match the order of the fields in FileCalls.
constexpr FileCalls kDefaultCalls{
    DefaultOpen,           DefaultRead,          DefaultReadAt,          DefaultReadAtV,
    DefaultWrite,          DefaultCopyRange,     DefaultStartWriteback,  DefaultSeek,
    DefaultTruncate,       DefaultFlush,         DefaultClose,           DefaultGetAttributes,
    DefaultSetAttributes,  DefaultRemoveFile,    DefaultMakeDirectory,   DefaultRemoveDirectory,
    DefaultRename,
};

FileCalls gCurrentCalls = kDefaultCalls;

}  // namespace

// The reference is to the shared table itself and no lock guards it, so replace entries while no
// other thread is making file calls.
FileCalls& CurrentFileCalls() { return gCurrentCalls; }
const FileCalls& DefaultFileCalls() { return kDefaultCalls; }

bool PathExists(const char* path) {
  const std::string native = NativePath(path);
  return !native.empty() && access(native.c_str(), F_OK) == 0;
}

bool IsDirectory(const char* path) {
  const std::string native = NativePath(path);
  struct stat st {};
  return !native.empty() && stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Finds writers by their lock, so a program that writes without locking goes unnoticed. A file
// that cannot be opened for reading gives false.
bool IsOpenForWriting(const char* path) {
  const std::string native = NativePath(path);
  if (native.empty()) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // A read lock conflicts only with a writer's lock; F_OFD_GETLK reports it without
  // taking anything.
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  // When nothing conflicts, the kernel sets l_type to F_UNLCK; otherwise it describes the lock in
  // the way.
  const bool locked = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
  close(fd);
  return locked;
}

std::optional<uint64_t> FileSizeOf(const char* path) {
  const std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::optional<std::string> CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return std::nullopt;
  return std::string(buffer);
}

bool SetCurrentDirectory(const char* directory) {
  const std::string native = NativePath(directory);
  return !native.empty() && chdir(native.c_str()) == 0;
}

}  // namespace port
