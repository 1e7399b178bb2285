// The seed corpus of the executable-version fuzz target: version resources in every
// layout the reader handles (PE32 and PE32+, nested language levels, several sections
// laid out in another order than in memory). The tests of the reader use the same set.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe_builder.h"

namespace fuzzing {

struct PeVersionSeed {
  std::string name;  // of the corpus file, without ".exe"
  port::test::PeOptions options;
  std::vector<uint8_t> image;
};

std::vector<PeVersionSeed> PeVersionSeeds();

}  // namespace fuzzing
