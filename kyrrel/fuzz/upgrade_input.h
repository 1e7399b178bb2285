// The input conventions of the upgrade fuzz target, shared with its seed generator.
#pragma once

#include <cstddef>

namespace fuzzing {

// The key the target passes to the upgrade: AES-coded seeds decode only with it.
inline constexpr char kUpgradeKey[] = "UpgradeFuzzKey";
// Version 1 leaves this header byte unused; its bit 0 says whether names are wide.
inline constexpr size_t kWideNamesByte = 69;

}  // namespace fuzzing
