// The plan of a world before any byte is written: the identity and settings of both
// branches and, for each, the files it holds and how their bytes are made. Deterministic
// for the options (seed included).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world.h"
#include "worldoptions.h"

namespace demoworld {

enum class ContentKind {
  kText,    // generated, text-like (compresses well): scripts, settings, XML
  kBinary,  // generated, mostly noise with some structure: textures, models, sound
  kFixed,   // the bytes are given in PlannedFile::fixed (executable, version file, ...)
};

struct PlannedFile {
  std::string path;
  ContentKind kind = ContentKind::kBinary;
  uint32_t revision = 0;  // generated content: a changed file has another revision
  uint64_t size = 0;      // generated content
  uint32_t edits = 0;     // generated content: the revision-0 bytes with this many edits
  std::string fixed;      // kFixed: the file's bytes

  bool operator==(const PlannedFile&) const = default;
};

struct WorldPlan {
  // Everything but the secrets, the folder and the files' digests (known once written).
  World world;
  std::vector<PlannedFile> filesA;  // sorted by path
  std::vector<PlannedFile> filesB;
};

WorldPlan PlanWorld(const WorldOptions& options);

}  // namespace demoworld
