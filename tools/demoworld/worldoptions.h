// What a demo world is made of: how many files each branch has and how branch B differs
// from branch A, file sizes, the seed, and how the installed branch is told apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace demoworld {

// How detection tells the branches apart: by the executable's major version (A and B
// have different majors), or, with major 0, by the hosts in the launcher's
// directory-server file.
enum class Detection { kMajorVersion, kDirServer };

struct WorldOptions {
  std::string preset = "small";
  uint64_t seed = 1;
  Detection detection = Detection::kMajorVersion;

  // Generated files of branch A outside and inside the packed folders ("Data", "Maps"),
  // besides the fixed files every world has (executable, version file, launcher, ...).
  size_t plainFiles = 12;
  size_t packedFiles = 12;
  // How branch B differs from A among the generated files.
  size_t changedPlain = 3;
  size_t changedPacked = 3;
  size_t addedPlain = 2;
  size_t addedPacked = 2;
  size_t removedPlain = 2;
  size_t removedPacked = 2;
  // Sizes of generated files, spread evenly on a logarithmic scale.
  uint64_t minFileSize = 1024;
  uint64_t maxFileSize = 8 * 1024;
  // Big files: the two large files (one packed, one plain) and bigFiles more plain ones.
  size_t bigFiles = 1;
  uint64_t bigMinSize = 64 * 1024;
  uint64_t bigMaxSize = 160 * 1024;
  // 0: B's changed big files are new bytes. Otherwise they are A's bytes with edits
  // (insertions and overwrites of 1 KiB each, one per 100 / bigEditPercent chunks of
  // 64 KiB, at least one), so that most of each file's chunks stay; A and B then also hold
  // a big packed file that is not a large file, changed the same way.
  uint32_t bigEditPercent = 0;

  std::string bucketName = "vortana-demo";
  std::string region = "local-1";
};

// "small" (tests: a few dozen files, generated at once), "demo" (make demo: about 5,000
// differing files, mostly plain, detection by directory-server hosts) and "bench" (the
// benchmarks: as demo with big files up to 50 MiB, detection by major version).
// nullopt for an unknown name.
std::optional<WorldOptions> PresetOptions(std::string_view preset, uint64_t seed);

}  // namespace demoworld
