/*
 * Encrypts and decrypts byte buffers with AES-256 in ECB mode through OpenSSL. SetKey builds one
 * cipher context per direction and swaps both in together; Encode and Decode then push whole
 * blocks through the matching context and handle the tail and the count of fill bytes themselves.
 * The contexts are reused from call to call, so SetKey has to succeed first.
 */
#include "aesfilter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "vfs_def.h"

namespace kyrrel {
namespace {

constexpr uint32_t kBlockSize = 16;
constexpr uint32_t kKeySize = 32;

// A context for AES-256-ECB without the library's own padding, keyed with key.
EVP_CIPHER_CTX* MakeContext(const unsigned char* key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) return nullptr;
  // With the library's padding on, decryption would hold back the last block until a final call,
  // and the produced count would come out 16 bytes short.
  if (EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
    EVP_CIPHER_CTX_free(ctx);
    return nullptr;
  }
  return ctx;
}

// Run whole blocks through a context. ECB keeps no state between blocks and nothing
// stays buffered when only whole blocks go in, so the context is ready for the next call.
bool EncryptBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint32_t size, uint8_t* out) {
  int produced = 0;
  return EVP_EncryptUpdate(ctx, out, &produced, in, static_cast<int>(size)) == 1 &&
         produced == static_cast<int>(size);
}
bool DecryptBlocks(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint32_t size, uint8_t* out) {
  int produced = 0;
  return EVP_DecryptUpdate(ctx, out, &produced, in, static_cast<int>(size)) == 1 &&
         produced == static_cast<int>(size);
}

}  // namespace

AESFilter::~AESFilter() { Reset(); }

void AESFilter::Reset() {
  EVP_CIPHER_CTX_free(m_encrypt);
  EVP_CIPHER_CTX_free(m_decrypt);
  m_encrypt = nullptr;
  m_decrypt = nullptr;
}

bool AESFilter::SetKey(const char* key, uint32_t keySize) {
  if (key == nullptr || keySize == 0 || keySize > kKeySize) {
    SetLastError(VFS_ERROR_INVALID_ARGUMENT);
    return false;
  }
  unsigned char block[kKeySize] = {};
  std::memcpy(block, key, keySize);
  EVP_CIPHER_CTX* encrypt = MakeContext(block, true);
  EVP_CIPHER_CTX* decrypt = MakeContext(block, false);
  // The contexts hold their own expanded key by now, so the stack copy is wiped; a plain memset
  // here could be dropped as a dead store.
  OPENSSL_cleanse(block, sizeof block);
  if (encrypt == nullptr || decrypt == nullptr) {
    EVP_CIPHER_CTX_free(encrypt);
    EVP_CIPHER_CTX_free(decrypt);
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  // The old contexts go only once both new ones exist, which is what keeps the previous key after
  // a failure.
  Reset();
  m_encrypt = encrypt;
  m_decrypt = decrypt;
  return true;
}

bool AESFilter::Encode(const uint8_t* data, uint32_t size, Buffer& output) {
  // The upper bound keeps cipherSize + 1 from wrapping round 32 bits.
  if (size == 0 || size > UINT32_MAX - kBlockSize) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (m_encrypt == nullptr) {
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  // For 45 bytes, whole is 32, tail 13 and cipherSize 48, so the last of the 49 stored bytes holds
  // 3.
  const uint32_t whole = size / kBlockSize * kBlockSize;
  const uint32_t tail = size - whole;
  const uint32_t cipherSize = tail == 0 ? whole : whole + kBlockSize;
  if (!output.SetBufferSize(cipherSize + 1)) return false;
  uint8_t* out = output.GetData();
  if (whole != 0 && !EncryptBlocks(m_encrypt, data, whole, out)) {
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  if (tail != 0) {
    uint8_t last[kBlockSize] = {};
    std::memcpy(last, data + whole, tail);
    if (!EncryptBlocks(m_encrypt, last, kBlockSize, out + whole)) {
      SetLastError(VFS_ERROR_AES_KEY);
      return false;
    }
  }
  out[cipherSize] = static_cast<uint8_t>(cipherSize - size);
  output.SetDataSize(cipherSize + 1);
  return true;
}

bool AESFilter::Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t /*maxOutputSize*/) {
  if (size <= 1 || size % kBlockSize != 1 || data[size - 1] >= kBlockSize) {
    SetLastError(VFS_ERROR_FILTER_INPUT);
    return false;
  }
  if (m_decrypt == nullptr) {
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  const uint32_t cipherSize = size - 1;
  if (!output.SetBufferSize(cipherSize)) return false;
  if (!DecryptBlocks(m_decrypt, data, cipherSize, output.GetData())) {
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  // The fill count is below 16 and cipherSize at least 16, so this cannot wrap: 48 - 3 gives 45
  // back.
  output.SetDataSize(cipherSize - data[cipherSize]);
  return true;
}

}  // namespace kyrrel
