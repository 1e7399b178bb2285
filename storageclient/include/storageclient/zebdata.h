// Download sinks: where the body bytes of one response go. A sink is opened at the first
// body byte, so a response without a body creates neither a file nor a buffer.
// One sink serves one transfer on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace Nimbra::HttpClient {

class ZebData {
 public:
  virtual ~ZebData() = default;
  // Makes the sink ready to take bytes; failures are written to the debugger output.
  virtual void Open() = 0;
  virtual bool IsOpen() = 0;
  // Ends the sink; false when bytes it accepted could not be kept (a file whose buffered
  // bytes fail to reach the disk). Closing a sink that is not open succeeds.
  virtual bool Close() = 0;
  // Appends itemCount items of itemSize bytes; returns the count written, and a value
  // other than the bytes given when the sink failed.
  virtual size_t Write(const char* data, size_t itemSize, size_t itemCount) = 0;
  // The system's error number of the first failed open, write or close of a local file; 0 when
  // none failed (or the sink is no file).
  virtual int WriteError() const { return 0; }
};

// Writes the bytes to a local file, created or truncated when opened. A write that stops
// short (a full disk) fails Write or, for bytes still buffered, Close: never both succeed
// with fewer bytes in the file than were given.
class ZebFile final : public ZebData {
 public:
  // What Open does when a folder above the file is missing.
  enum class MissingFolders { kFail, kMake };

  explicit ZebFile(std::string path, MissingFolders missing = MissingFolders::kFail);
  ~ZebFile() override;
  void Open() override;
  bool IsOpen() override;
  bool Close() override;
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override;
  int WriteError() const override { return m_writeError; }

 private:
  void NoteWriteError();
  void MakeFolders() const;

  std::string m_path;
  MissingFolders m_missing;
  std::FILE* m_file = nullptr;
  std::unique_ptr<char[]> m_buffer;  // the stream's buffer, while it is open
  int m_writeError = 0;
};

// Collects the bytes in the caller's malloc block, always NUL-terminated after the bytes.
// The caller owns the block (free) whether or not the transfer succeeds.
class ZebBuffer final : public ZebData {
 public:
  // REQUIRES: buffer is null. buffer must outlive this sink.
  explicit ZebBuffer(char*& buffer);
  void Open() override;
  bool IsOpen() override;
  bool Close() override;
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override;
  // Bytes collected so far (without the terminator).
  uint32_t Size() const { return m_size; }

 private:
  char*& m_buffer;
  uint32_t m_size = 0;
};

}  // namespace Nimbra::HttpClient
