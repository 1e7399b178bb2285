// MD5 digests as the bucket's feature lists carry them: 32 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace publish {

// An incremental MD5. Not thread-safe; one per stream.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(const void* data, size_t size);
  // The digest of everything given so far, lower-case hexadecimal. Call once.
  std::string FinishHex();

 private:
  struct Context;
  std::unique_ptr<Context> m_context;
};

std::string Md5Hex(std::string_view bytes);

// The digest and size of the file at path; false with a message in error when it cannot
// be read.
bool Md5OfFile(const std::string& path, std::string& md5, uint64_t& size, std::string& error);

}  // namespace publish
