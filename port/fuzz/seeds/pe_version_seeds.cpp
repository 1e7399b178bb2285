/*
 * Builds a fixed list of sample executables in two steps: a table of names and options first, then
 * one pass that fills in the images.
 */
#include "pe_version_seeds.h"

namespace fuzzing {

std::vector<PeVersionSeed> PeVersionSeeds() {
  using port::test::PeOptions;
  std::vector<PeVersionSeed> seeds = {
      {"pe32", PeOptions{false, {0x00050002, 0x00070003}, {0x00010000, 0x00000009}, 0, false}, {}},
      {"pe32plus", PeOptions{true, {0x00060000, 0x12345678}, {0x00020001, 0x00000000}, 0, false}, {}},
      {"pe32_nested_language", PeOptions{false, {0x00000001, 0x00020003}, {0x00040005, 0x00060007}, 3, false}, {}},
      {"pe32plus_sections", PeOptions{true, {0xFFFF0000, 0x0000FFFF}, {0x00010001, 0x00010001}, 0, true}, {}},
      {"pe32_sections_nested", PeOptions{false, {0x00070008, 0x00090000}, {0x00000000, 0x00000001}, 2, true}, {}},
  };
  // Every image comes from its own row's options, so a new row needs only a name and options.
  for (PeVersionSeed& seed : seeds) seed.image = port::test::BuildPe(seed.options);
  return seeds;
}

}  // namespace fuzzing
