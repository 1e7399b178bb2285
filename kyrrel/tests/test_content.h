// File contents for fixtures: deterministic bytes that compress the way real files do.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reference_codecs.h"

namespace kyrrel::testing {

// Text-like bytes that compress, varied enough that every unit differs.
inline Bytes Content(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"alpha ", "beta ", "gamma ", "delta\n", "vortana ", "kyrrel ", "0123 "};
  Bytes bytes;
  bytes.reserve(size);
  uint32_t x = seed * 2654435761u + 1;
  while (bytes.size() < size) {
    x = x * 1103515245u + 12345u;
    const char* word = kWords[(x >> 16) % 7];
    for (const char* c = word; *c != '\0' && bytes.size() < size; ++c) bytes.push_back(static_cast<uint8_t>(*c));
    if ((x >> 8) % 5 == 0 && bytes.size() < size) bytes.push_back(static_cast<uint8_t>(x >> 24));
  }
  return bytes;
}

// Code-like bytes with relative calls (E8 xx xx xx 00), which the x86 filter changes.
inline Bytes X86Content(size_t size) {
  Bytes bytes = Content(size, 7);
  for (size_t i = 0; i + 5 < size; i += 23) {
    bytes[i] = 0xE8;
    bytes[i + 1] = static_cast<uint8_t>(i);
    bytes[i + 2] = static_cast<uint8_t>(i >> 8);
    bytes[i + 3] = 0;
    bytes[i + 4] = 0;
  }
  return bytes;
}

}  // namespace kyrrel::testing
