/*
 * Turns bytes into the stored forms of a package and back by calling OpenSSL, zlib and liblzma
 * directly. One cipher helper serves both AES directions, and the LZMA pair shares a header layout
 * that the encoder writes and the decoder reads back. A library call that fails while encoding
 * throws, whereas malformed stored input to a decoder comes back as nullopt, so a test can check a
 * refusal without catching. The functions share no mutable state and need no order of calls.
 */
#include "reference_codecs.h"

#include <lzma.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <memory>
#include <stdexcept>

#include "config.h"
#include "port/text.h"

namespace kyrrel::testing {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-ECB over whole blocks, without OpenSSL's own padding.
Bytes AesEcb(std::string_view key, const Bytes& blocks, bool encrypt) {
  // The check has to precede the copy, which would otherwise run past the 32-byte array. A shorter
  // key leaves the zeros behind it in place.
  if (key.size() > 32) throw std::runtime_error("AES key longer than 32 bytes");
  uint8_t paddedKey[32] = {};
  std::copy(key.begin(), key.end(), paddedKey);
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, paddedKey, nullptr, encrypt ? 1 : 0) != 1)
    throw std::runtime_error("AES set-up failed");
  // With OpenSSL's padding on, encryption would add a whole block to aligned input and decryption
  // would look for padding that the format does not store. With it off, input that is not a
  // multiple of 16 makes the final call fail.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);
  Bytes out(blocks.size() + 16);
  int produced = 0;
  int finalProduced = 0;
  if (EVP_CipherUpdate(context.get(), out.data(), &produced, blocks.data(), static_cast<int>(blocks.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), out.data() + produced, &finalProduced) != 1)
    throw std::runtime_error("AES failed");
  out.resize(static_cast<size_t>(produced + finalProduced));
  return out;
}

void PutLe(uint8_t* p, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* p, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
  return value;
}

constexpr uint32_t kLzmaDictionarySize = 16u << 20;
// Filter byte, properties byte, 4 bytes of dictionary size and 8 bytes of plain size: 1 + 1 + 4 +
// 8.
constexpr size_t kLzma86HeaderSize = 14;

}  // namespace

Bytes AesEncrypt(std::string_view key, const Bytes& plain) {
  Bytes padded = plain;
  // The outer % 16 turns a fill of 16 into 0: 48 bytes get 0 fill bytes, 50 bytes get 14.
  const size_t fill = (16 - plain.size() % 16) % 16;
  padded.resize(plain.size() + fill, 0);
  Bytes out = padded.empty() ? Bytes{} : AesEcb(key, padded, true);
  out.push_back(static_cast<uint8_t>(fill));
  return out;
}

std::optional<Bytes> AesDecrypt(std::string_view key, const Bytes& stored) {
  // The shortest accepted form is one block and the count byte, 17 bytes. A count below 16 also
  // keeps the resize below from going under zero.
  if (stored.size() < 17 || stored.size() % 16 != 1 || stored.back() >= 16) return std::nullopt;
  Bytes blocks(stored.begin(), stored.end() - 1);
  Bytes plain = AesEcb(key, blocks, false);
  plain.resize(plain.size() - stored.back());
  return plain;
}

uint32_t Crc32(const Bytes& data) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
}

std::array<uint8_t, 16> Md5(std::string_view data) {
  std::array<uint8_t, 16> digest{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr) != 1 || size != 16)
    throw std::runtime_error("MD5 failed");
  return digest;
}

Bytes ZlibCompress(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::optional<Bytes> ZlibDecompress(const Bytes& stored, size_t plainSize) {
  Bytes out(plainSize);
  uLongf size = static_cast<uLongf>(plainSize);
  // plainSize is an upper limit: a stream that decodes to more gives nullopt, a shorter one is
  // returned at its real length.
  if (uncompress(out.data(), &size, stored.data(), static_cast<uLong>(stored.size())) != Z_OK) return std::nullopt;
  out.resize(size);
  return out;
}

Bytes Lzma86Compress(const Bytes& plain, bool x86Filter) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 5)) throw std::runtime_error("LZMA preset failed");
  options.dict_size = kLzmaDictionarySize;
  options.ext_flags = 0;  // no end marker: the header carries the size
  lzma_filter filters[3];
  size_t n = 0;
  if (x86Filter) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA1EXT, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};

  // Leaves room for data that grows: 1000 plain bytes get a 67050-byte buffer. The stream starts
  // behind the header, which is filled in once the encoder has succeeded.
  Bytes out(kLzma86HeaderSize + plain.size() + plain.size() / 2 + 65536);
  size_t position = kLzma86HeaderSize;
  if (lzma_raw_buffer_encode(filters, nullptr, plain.data(), plain.size(), out.data(), &position, out.size()) !=
      LZMA_OK)
    throw std::runtime_error("LZMA encode failed");
  out.resize(position);
  out[0] = x86Filter ? 1 : 0;
  // With lc 3, lp 0 and pb 2 this is (2 * 5 + 0) * 9 + 3 = 93. The decoder undoes it: 93 % 9 = 3,
  // 93 / 9 = 10, then 10 % 5 = 0 and 10 / 5 = 2.
  out[1] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
  PutLe(&out[2], options.dict_size, 4);
  PutLe(&out[6], plain.size(), 8);
  return out;
}

std::optional<Bytes> Lzma86Decompress(const Bytes& stored) {
  if (stored.size() < kLzma86HeaderSize || stored[0] > 1) return std::nullopt;
  uint8_t properties = stored[1];
  if (properties >= 9 * 5 * 5) return std::nullopt;
  lzma_options_lzma options{};
  options.lc = properties % 9;
  properties /= 9;
  options.lp = properties % 5;
  options.pb = properties / 5;
  options.dict_size = static_cast<uint32_t>(GetLe(&stored[2], 4));
  const uint64_t size = GetLe(&stored[6], 8);
  // The size comes from the header, so it is limited to 1 GiB before a buffer of that size is
  // allocated. The decoder needs it too, as no end marker tells it where to stop.
  if (size > (1u << 30)) return std::nullopt;
  lzma_set_ext_size(options, size);
  lzma_filter filters[3];
  size_t n = 0;
  if (stored[0] == 1) filters[n++] = {LZMA_FILTER_X86, nullptr};
  filters[n++] = {LZMA_FILTER_LZMA1EXT, &options};
  filters[n] = {LZMA_VLI_UNKNOWN, nullptr};
  Bytes out(size);
  size_t inPosition = kLzma86HeaderSize;
  size_t outPosition = 0;
  if (lzma_raw_buffer_decode(filters, nullptr, stored.data(), &inPosition, stored.size(), out.data(), &outPosition,
                             out.size()) != LZMA_OK ||
      outPosition != size)
    return std::nullopt;
  return out;
}

Bytes CoderEncode(const Bytes& plain, uint8_t seedId, bool wide) {
  if (seedId >= kCoderAlphabetCount) throw std::runtime_error("no such coder alphabet");
  const char* alphabet = config::kCoderAlphabets[seedId];
  Bytes out;
  for (uint8_t b : plain) {
    // High half first: 0x4F becomes alphabet[4], alphabet[15], which is two bytes narrow and four
    // bytes wide.
    for (uint8_t nibble : {static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 15)}) {
      out.push_back(static_cast<uint8_t>(alphabet[nibble]));
      if (wide) out.push_back(0);
    }
  }
  return out;
}

Bytes Utf8ToUtf16LeBytes(std::string_view utf8) {
  Bytes out;
  // Text whose conversion gives no value ends up as empty output, just like empty text.
  for (char16_t c : port::Utf8ToUtf16(utf8).value_or(std::u16string())) {
    out.push_back(static_cast<uint8_t>(c & 0xFF));
    out.push_back(static_cast<uint8_t>(c >> 8));
  }
  return out;
}

}  // namespace kyrrel::testing
