// The checksums of the package format: CRC-32 of file-table records and the MD5 key
// hash of the package header. Stateless and thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kyrrel {

using Md5Digest = std::array<uint8_t, 16>;

// The standard CRC-32 (reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final
// complement; zlib's crc32). Pass a previous result as crc to continue a running value.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);

// MD5 (RFC 1321) of size bytes into digest. False only when the crypto library cannot
// provide MD5; digest is then zeroed.
bool Md5(const void* data, size_t size, Md5Digest& digest);

}  // namespace kyrrel
