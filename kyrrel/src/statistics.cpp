/*
 * Two independent process-wide atomics with relaxed ordering: no update is lost, but a value read
 * here says nothing about the state of other memory.
 */
#include "statistics.h"

#include <atomic>

namespace kyrrel::statistics {
namespace {
std::atomic<uint64_t> gUnitsDecoded{0};
std::atomic<uint32_t> gLargestAllocation{0};
}  // namespace

uint64_t UnitsDecoded() { return gUnitsDecoded.load(std::memory_order_relaxed); }
void CountUnitDecoded() { gUnitsDecoded.fetch_add(1, std::memory_order_relaxed); }

uint32_t LargestAllocation() { return gLargestAllocation.load(std::memory_order_relaxed); }
void ResetLargestAllocation() { gLargestAllocation.store(0, std::memory_order_relaxed); }
void CountAllocation(uint32_t size) {
  uint32_t largest = gLargestAllocation.load(std::memory_order_relaxed);
  // A failed exchange reloads largest, so the loop ends once this size is stored or a value at
  // least as large is found.
  while (size > largest && !gLargestAllocation.compare_exchange_weak(largest, size, std::memory_order_relaxed)) {
  }
}

}  // namespace kyrrel::statistics
