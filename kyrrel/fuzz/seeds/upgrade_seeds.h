// The seed corpus of the upgrade fuzz target, made with the test fixtures: version-1
// packages with every FDT coding, wide and narrow names, the legacy codec, no FDT, and
// two damaged ones that must be refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

struct UpgradeSeed {
  std::string name;
  std::vector<uint8_t> input;  // the package file, its wide-names byte set (upgrade_input.h)
  bool upgrades = true;        // false: the seed is there to reach a refusal
};

std::vector<UpgradeSeed> UpgradeSeeds();

}  // namespace fuzzing
