// AES-256 in ECB mode for file-table records. Stored form of n plain bytes: the input
// zero-filled to whole 16-byte blocks, each block encrypted on its own, then one byte
// holding the number of fill bytes (0 to 15): 45 bytes become 49. Not thread-safe; the
// owning package serialises calls.
#pragma once

#include <cstdint>

#include "rwfilter.h"

struct evp_cipher_ctx_st;

namespace kyrrel {

class AESFilter final : public IRWFilter {
 public:
  AESFilter() = default;
  ~AESFilter() override;
  AESFilter(const AESFilter&) = delete;
  AESFilter& operator=(const AESFilter&) = delete;

  // Keys both directions with key zero-padded to 32 bytes, so keys that differ only in
  // trailing zero bytes act alike. Null, empty or longer than 32 bytes: last error 1;
  // key set-up failure: last error 47. On failure the previous key stays.
  bool SetKey(const char* key, uint32_t keySize);

  // REQUIRES: a successful SetKey (else last error 47); data does not alias output.
  bool Encode(const uint8_t* data, uint32_t size, Buffer& output) override;
  // Needs size > 1, size % 16 == 1 and a last byte below 16 (else last error 48).
  // maxOutputSize is ignored. REQUIRES: a successful SetKey (else 47); no aliasing.
  bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) override;
  using IRWFilter::Decode;
  using IRWFilter::Encode;

 private:
  void Reset();

  // One context per direction, keyed once and reused for every record: a package's file
  // table holds tens of thousands of them.
  evp_cipher_ctx_st* m_encrypt = nullptr;
  evp_cipher_ctx_st* m_decrypt = nullptr;
};

}  // namespace kyrrel
