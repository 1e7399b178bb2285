// A small deterministic random generator (SplitMix64): the same seed gives the same
// numbers on every machine and with every standard library, which the world's
// reproducibility rests on.
#pragma once

#include <cstdint>
#include <string_view>

namespace demoworld {

class Random {
 public:
  explicit Random(uint64_t seed) : m_state(seed) {}

  uint64_t Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A number in [0, bound); bound > 0.
  uint64_t Below(uint64_t bound) { return Next() % bound; }

  // A number in [low, high] spread about evenly on a logarithmic scale; low <= high.
  uint64_t LogUniform(uint64_t low, uint64_t high);

 private:
  uint64_t m_state;
};

// A seed for one purpose of one world: mixes the world's seed with a label.
uint64_t DeriveSeed(uint64_t seed, std::string_view label, uint64_t extra = 0);

}  // namespace demoworld
