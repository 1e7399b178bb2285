#include "storageclient/digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "storageclient/zebsign.h"

namespace Nimbra::HttpClient {
namespace {

// Read-back block: large enough that the digest runs at memory speed, small enough to
// stay in the cache.
constexpr size_t kFileBlockSize = 1 << 20;

struct DigestContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string FinishDigest(EVP_MD_CTX* context) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context, digest, &size) != 1) return {};
  return BytesToHex(digest, size);
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Md5OfBuffer(const char* data, size_t size) {
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  if (size != 0 && EVP_DigestUpdate(context.get(), data, size) != 1) return {};
  return FinishDigest(context.get());
}

Md5Stream::Md5Stream() : m_context(EVP_MD_CTX_new()) {
  m_failed = m_context == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_context), EVP_md5(), nullptr) != 1;
}

Md5Stream::~Md5Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_context)); }

void Md5Stream::Update(const char* data, size_t size) {
  if (!m_failed && size != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_context), data, size) != 1)
    m_failed = true;
}

std::string Md5Stream::Finish() {
  return m_failed ? std::string() : FinishDigest(static_cast<EVP_MD_CTX*>(m_context));
}

std::string Md5OfFile(const std::string& path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return {};
  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return {};
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // whole blocks are read; no second copy
  // One block per thread: small downloads in a loop should not map and unmap it each time.
  thread_local std::vector<char> block(kFileBlockSize);
  for (;;) {
    const size_t got = std::fread(block.data(), 1, block.size(), file.get());
    if (got != 0 && EVP_DigestUpdate(context.get(), block.data(), got) != 1) return {};
    if (got < block.size()) break;
  }
  if (std::ferror(file.get())) return {};
  return FinishDigest(context.get());
}

bool DigestsMatch(std::string_view expected, std::string_view local) {
  if (expected.empty() || expected.size() != local.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (AsciiLower(expected[i]) != AsciiLower(local[i])) return false;
  }
  return true;
}

}  // namespace Nimbra::HttpClient
