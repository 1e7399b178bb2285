// Process-wide counters of the library's work, for benchmarks and tests.
#pragma once

#include <cstdint>

namespace kyrrel::statistics {

// Compressed units and one-piece files decoded by package reads so far.
uint64_t UnitsDecoded();
void CountUnitDecoded();

}  // namespace kyrrel::statistics
