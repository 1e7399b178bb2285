// Download sinks: where the body bytes of one response go. A sink is opened at the first
// body byte, so a response without a body creates neither a file nor a buffer.
// One sink serves one transfer on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Nimbra::HttpClient {

class ZebData {
 public:
  virtual ~ZebData() = default;
  // Makes the sink ready to take bytes; failures are written to the debugger output.
  virtual void Open() = 0;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  // Appends itemCount items of itemSize bytes; returns the count written, and a value
  // other than the bytes given when the sink failed.
  virtual size_t Write(const char* data, size_t itemSize, size_t itemCount) = 0;
};

// Writes the bytes to a local file, created or truncated when opened.
class ZebFile final : public ZebData {
 public:
  explicit ZebFile(std::string path);
  ~ZebFile() override;
  void Open() override;
  bool IsOpen() override;
  void Close() override;
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override;

 private:
  std::string m_path;
  std::FILE* m_file = nullptr;
};

// Collects the bytes in the caller's malloc block, always NUL-terminated after the bytes.
// The caller owns the block (free) whether or not the transfer succeeds.
class ZebBuffer final : public ZebData {
 public:
  // REQUIRES: buffer is null. buffer must outlive this sink.
  explicit ZebBuffer(char*& buffer);
  void Open() override;
  bool IsOpen() override;
  void Close() override;
  size_t Write(const char* data, size_t itemSize, size_t itemCount) override;
  // Bytes collected so far (without the terminator).
  uint32_t Size() const { return m_size; }

 private:
  char*& m_buffer;
  uint32_t m_size = 0;
};

}  // namespace Nimbra::HttpClient
