#include "random.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace demoworld {

uint64_t Random::LogUniform(uint64_t low, uint64_t high) {
  if (low >= high) return low;
  // Zero has no logarithm: draw from the range one higher.
  if (low == 0) return LogUniform(1, high == UINT64_MAX ? high : high + 1) - 1;
  // An octave [2^b, 2^(b+1)) chosen evenly, then a number evenly inside it: integer
  // arithmetic only, so every machine draws the same sizes.
  const int lowBits = std::bit_width(low) - 1;
  const int highBits = std::bit_width(high) - 1;
  const int octave = lowBits + static_cast<int>(Below(static_cast<uint64_t>(highBits - lowBits + 1)));
  const uint64_t from = std::max(low, uint64_t{1} << octave);
  const uint64_t to = octave >= 63 ? high : std::min(high, (uint64_t{1} << (octave + 1)) - 1);
  return from + Below(to - from + 1);
}

uint64_t DeriveSeed(uint64_t seed, std::string_view label, uint64_t extra) {
  // FNV-1a over the label, then mixed with the seed and extra through the generator.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (char c : label) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  Random mix(seed ^ hash ^ (extra * 0xD6E8FEB86659FD93ull));
  return mix.Next();
}

}  // namespace demoworld
