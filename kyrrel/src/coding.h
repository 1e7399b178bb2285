// Little-endian integers at any byte position, whatever the host's byte order: every
// on-disk record of the library (packages, backups, sequence files, LZMA-86 headers) is
// read and written through these. Loads and stores are alignment-safe; compilers turn
// them into single moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace kyrrel {

template <typename T>
T LoadLe(const uint8_t* p) {
  static_assert(std::is_unsigned_v<T>);
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  return value;
}

template <typename T>
void StoreLe(uint8_t* p, T value) {
  static_assert(std::is_unsigned_v<T>);
  for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint16_t LoadLe16(const uint8_t* p) { return LoadLe<uint16_t>(p); }
inline uint32_t LoadLe32(const uint8_t* p) { return LoadLe<uint32_t>(p); }
inline uint64_t LoadLe64(const uint8_t* p) { return LoadLe<uint64_t>(p); }
inline void StoreLe16(uint8_t* p, uint16_t value) { StoreLe(p, value); }
inline void StoreLe32(uint8_t* p, uint32_t value) { StoreLe(p, value); }
inline void StoreLe64(uint8_t* p, uint64_t value) { StoreLe(p, value); }

}  // namespace kyrrel
