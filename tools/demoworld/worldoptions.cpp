/*
 * Turns a preset's name and a seed into world options: "small" keeps the defaults, while "demo"
 * and "bench" start from LargeWorld and set their own detection and big files.
 */
#include "worldoptions.h"

namespace demoworld {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

// About 12,000 files in A, half of them packed; B differs in about 5,000 (4,000 plain).
WorldOptions LargeWorld() {
  WorldOptions options;
  options.plainFiles = 6000;
  options.packedFiles = 6000;
  // Changed and added files make up the 5,000: 3500 + 500 plain and 800 + 200 packed. The removed
  // ones come on top.
  options.changedPlain = 3500;
  options.changedPacked = 800;
  options.addedPlain = 500;
  options.addedPacked = 200;
  options.removedPlain = 200;
  options.removedPacked = 100;
  options.minFileSize = kKiB;
  options.maxFileSize = 64 * kKiB;
  return options;
}

}  // namespace

std::optional<WorldOptions> PresetOptions(std::string_view preset, uint64_t seed) {
  WorldOptions options;
  if (preset == "small") {
    // The defaults.
  } else if (preset == "demo") {
    options = LargeWorld();
    options.detection = Detection::kDirServer;
    options.bigFiles = 2;
    options.bigMinSize = 1 * kMiB;
    options.bigMaxSize = 16 * kMiB;
  } else if (preset == "bench") {
    options = LargeWorld();
    options.detection = Detection::kMajorVersion;
    options.bigFiles = 3;
    options.bigMinSize = 1 * kMiB;
    options.bigMaxSize = 50 * kMiB;
  } else {
    return std::nullopt;
  }
  // Set after the branches above, because assigning LargeWorld replaces the whole struct,
  // including preset and seed.
  options.preset = std::string(preset);
  options.seed = seed;
  return options;
}

}  // namespace demoworld
