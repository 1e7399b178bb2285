/*
 * Computes MD5 through OpenSSL's EVP interface, with the OpenSSL context kept in Md5::Context so
 * that the header needs no OpenSSL include. Md5Hex feeds one block and Md5OfFile feeds a file
 * chunk by chunk; both end with FinishHex.
 */
#include "filedigest.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace publish {

struct Md5::Context {
  EVP_MD_CTX* context = nullptr;
};

Md5::Md5() : m_context(std::make_unique<Context>()) {
  m_context->context = EVP_MD_CTX_new();
  if (m_context->context == nullptr || EVP_DigestInit_ex(m_context->context, EVP_md5(), nullptr) != 1) {
    // The destructor does not run when the constructor throws, so the context is freed here;
    // EVP_MD_CTX_free accepts null.
    EVP_MD_CTX_free(m_context->context);
    throw std::runtime_error("MD5 is not available");
  }
}

Md5::~Md5() { EVP_MD_CTX_free(m_context->context); }

void Md5::Update(const void* data, size_t size) { EVP_DigestUpdate(m_context->context, data, size); }

std::string Md5::FinishHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(m_context->context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string Md5Hex(std::string_view bytes) {
  Md5 md5;
  md5.Update(bytes.data(), bytes.size());
  return md5.FinishHex();
}

bool Md5OfFile(const std::string& path, std::string& md5, uint64_t& size, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  Md5 digest;
  std::vector<char> chunk(1 << 20);
  size = 0;
  // The read that hits the end of the file stops the loop, but its bytes still count: 1,500,000
  // bytes arrive as 1,048,576 and then 451,424.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<size_t>(in.gcount());
    digest.Update(chunk.data(), got);
    size += got;
  }
  // Reaching the end sets eofbit and failbit but not badbit, so a normal end is not taken for an
  // error.
  if (in.bad()) {
    error = "cannot read " + path;
    return false;
  }
  md5 = digest.FinishHex();
  return true;
}

}  // namespace publish
