/*
 * Computes checksums by handing the work to zlib and OpenSSL.
 */
#include "crc_vfs.h"

#include <openssl/evp.h>
#include <zlib.h>

namespace kyrrel {

uint32_t Crc32(const void* data, size_t size, uint32_t crc) {
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

bool Md5(const void* data, size_t size, Md5Digest& digest) {
  unsigned int length = 0;
  // The length check makes sure the whole digest was filled before success is reported.
  if (EVP_Digest(data, size, digest.data(), &length, EVP_md5(), nullptr) != 1 || length != digest.size()) {
    digest.fill(0);
    return false;
  }
  return true;
}

}  // namespace kyrrel
