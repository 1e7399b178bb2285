// Process-wide counters of the library's work, for benchmarks and tests.
#pragma once

#include <cstdint>

namespace kyrrel::statistics {

// Compressed units and one-piece files decoded by package reads so far.
uint64_t UnitsDecoded();
void CountUnitDecoded();

// The largest buffer the library's allocator was asked for since the last reset.
uint32_t LargestAllocation();
void ResetLargestAllocation();
void CountAllocation(uint32_t size);

}  // namespace kyrrel::statistics
