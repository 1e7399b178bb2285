// Test-only codecs for package bytes, written straight on OpenSSL, zlib and liblzma so
// that fixtures never depend on the library's own filters. Each one produces the stored
// form the package format defines. Misuse throws std::runtime_error (test code only).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kyrrel::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The format's AES form: AES-256-ECB of the input zero-padded to a multiple of 16 under
// the key zero-padded to 32 bytes, then one byte with the number of fill bytes. 45
// bytes become 49 (last byte 3). REQUIRES: key.size() <= 32.
Bytes AesEncrypt(std::string_view key, const Bytes& plain);
// The inverse; nullopt for a malformed stored form (length not 16k + 1, or a fill
// count above 15).
std::optional<Bytes> AesDecrypt(std::string_view key, const Bytes& stored);

// zlib's CRC-32 (reflected 0xEDB88320, as used for FDT records).
uint32_t Crc32(const Bytes& data);
// MD5 (the keyHash of a header is MD5 of the unpadded key bytes).
std::array<uint8_t, 16> Md5(std::string_view data);

// A zlib stream (RFC 1950) at the default level, made with compress2.
Bytes ZlibCompress(const Bytes& plain);
std::optional<Bytes> ZlibDecompress(const Bytes& stored, size_t plainSize);

// The LZMA-86 layout: byte 0 = 1 when the x86 branch filter ran first, 5 bytes of LZMA
// properties (lc/lp/pb byte, 32-bit dictionary size), 64-bit plain size, then a raw LZMA
// stream without end marker. Level 5 with a 16 MiB dictionary.
Bytes Lzma86Compress(const Bytes& plain, bool x86Filter);
std::optional<Bytes> Lzma86Decompress(const Bytes& stored);

// The version-1 name coder with alphabet seedId of the library's configuration: every
// byte becomes alphabet[b >> 4], alphabet[b & 15], as 8-bit characters (narrow) or as
// 16-bit little-endian characters (wide).
Bytes CoderEncode(const Bytes& plain, uint8_t seedId, bool wide);

// UTF-8 text as UTF-16LE bytes (version-1 wide names).
Bytes Utf8ToUtf16LeBytes(std::string_view utf8);

}  // namespace kyrrel::testing
