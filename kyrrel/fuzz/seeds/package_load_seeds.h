// The seed corpus of the package-load fuzz target, made with the test fixtures: small
// packages that take the target down each of its paths (every stored form, a scattered
// chain, repairs from complete and cut-off backups, a package under another key).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {

struct PackageLoadSeed {
  std::string name;
  std::vector<uint8_t> input;  // in the target's input layout (package_load_input.h)
  // What a read-only load of the input's package ends with: 0 loads as it is, 26
  // loads after a repair, anything else is the refusal the seed is there to reach.
  uint32_t loadError = 0;
};

std::vector<PackageLoadSeed> PackageLoadSeeds();

}  // namespace fuzzing
