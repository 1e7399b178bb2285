#include "statistics.h"

#include <atomic>

namespace kyrrel::statistics {
namespace {
std::atomic<uint64_t> gUnitsDecoded{0};
}  // namespace

uint64_t UnitsDecoded() { return gUnitsDecoded.load(std::memory_order_relaxed); }
void CountUnitDecoded() { gUnitsDecoded.fetch_add(1, std::memory_order_relaxed); }

}  // namespace kyrrel::statistics
