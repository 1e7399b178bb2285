// MD5 digests of downloaded bytes, as 32 upper-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Nimbra::HttpClient {

std::string Md5OfBuffer(const char* data, size_t size);

// The MD5 of bytes that arrive in pieces (a download, as it is received).
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void Update(const char* data, size_t size);
  // The digest of everything given; empty when the digest failed. Once only.
  std::string Finish();

 private:
  void* m_context;  // EVP_MD_CTX
  bool m_failed = false;
};
// The digest of the file's bytes; empty when the file cannot be read to its end.
std::string Md5OfFile(const std::string& path);
// True when both digests are non-empty and equal apart from ASCII case.
bool DigestsMatch(std::string_view expected, std::string_view local);

}  // namespace Nimbra::HttpClient
