#include "storageclient/zebdata.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "localpath.h"
#include "port/debug_output.h"
#include "port/memory.h"

namespace Nimbra::HttpClient {
namespace {

// Below port::kMappedAllocationSize: a buffer is taken for every file, and one of that
// size or more would be a fresh mapping (page faults included) and an unmapping each
// time. Most objects still go to the file in one write.
constexpr size_t kWriteBufferSize = 64 << 10;
static_assert(kWriteBufferSize < port::kMappedAllocationSize);

}  // namespace

ZebFile::ZebFile(std::string path, MissingFolders missing) : m_path(std::move(path)), m_missing(missing) {}

ZebFile::~ZebFile() { Close(); }

void ZebFile::Open() {
  errno = 0;
  m_file = std::fopen(m_path.c_str(), "wb");
  // Folders are made only when missing (most files land in folders that exist); the
  // second open's error is the one reported.
  if (m_file == nullptr && errno == ENOENT && m_missing == MissingFolders::kMake) {
    MakeFolders();
    errno = 0;
    m_file = std::fopen(m_path.c_str(), "wb");
  }
  if (m_file == nullptr) {
    NoteWriteError();
    port::OutputDebugText("file open failed: " + m_path + "error code: " + std::to_string(errno) + "\n");
    return;
  }
  // Bodies arrive in pieces of 16 KiB and less: a large buffer writes them in few calls
  // (most objects in one). It is given explicitly: without one the C library ignores the
  // size and buffers 4 KiB.
  m_buffer = std::make_unique_for_overwrite<char[]>(kWriteBufferSize);
  std::setvbuf(m_file, m_buffer.get(), _IOFBF, kWriteBufferSize);
}

void ZebFile::MakeFolders() const {
  try {
    MakeDirectories(m_path);
  } catch (const std::runtime_error&) {
    // A path that is not text has no folders to make; the open reports the failure.
  }
}

bool ZebFile::IsOpen() { return m_file != nullptr; }

bool ZebFile::Close() {
  if (m_file == nullptr) return m_writeError == 0;
  // fclose flushes what the buffer still holds: a full disk often shows only here.
  errno = 0;
  if (std::fclose(m_file) != 0) NoteWriteError();
  m_file = nullptr;
  m_buffer.reset();
  return m_writeError == 0;
}

size_t ZebFile::Write(const char* data, size_t itemSize, size_t itemCount) {
  errno = 0;
  const size_t written = std::fwrite(data, itemSize, itemCount, m_file);
  if (written != itemCount) NoteWriteError();
  return written;
}

void ZebFile::NoteWriteError() {
  if (m_writeError == 0) m_writeError = errno != 0 ? errno : EIO;
}

ZebBuffer::ZebBuffer(char*& buffer) : m_buffer(buffer) {}

void ZebBuffer::Open() {
  m_buffer = static_cast<char*>(std::malloc(1));
  m_size = 0;
  if (m_buffer == nullptr) {
    port::OutputDebugText("Failed to open buffer, malloc 1 error.\n");
    return;
  }
  m_buffer[0] = '\0';
}

bool ZebBuffer::IsOpen() { return m_buffer != nullptr; }

bool ZebBuffer::Close() { return true; }

size_t ZebBuffer::Write(const char* data, size_t itemSize, size_t itemCount) {
  static constexpr size_t kFailed = static_cast<size_t>(-11);
  const size_t n = itemSize * itemCount;
  if (itemCount != 0 && n / itemCount != itemSize) return kFailed;
  // The count is 32 bits wide; a block that would not fit it is refused like a failed
  // allocation rather than wrapping around.
  if (n > std::numeric_limits<uint32_t>::max() - 1 - m_size) {
    port::OutputDebugText("Failed to write to buffer, realloc buffer error.\n");
    return kFailed;
  }
  char* grown = static_cast<char*>(std::realloc(m_buffer, m_size + n + 1));
  if (grown == nullptr) {
    port::OutputDebugText("Failed to write to buffer, realloc buffer error.\n");
    return kFailed;
  }
  m_buffer = grown;
  if (n != 0) std::memcpy(m_buffer + m_size, data, n);
  m_size += static_cast<uint32_t>(n);
  m_buffer[m_size] = '\0';
  return n;
}

}  // namespace Nimbra::HttpClient
