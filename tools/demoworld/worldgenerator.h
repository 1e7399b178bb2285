// Makes a demo world in an output folder:
//   bucket/            branches A and B published, "/main.yaml" offering both
//   game/              branch A installed as the switch would leave it
//   world.yaml         the manifest (see worldmanifest.h)
//   standin-keys.txt   the stand-in's access key (readable by the user only)
// The same options give the same bytes in bucket/ and game/, except inside the game's
// packages, which carry a random identity by the package format's design (their files
// read back the same). The access key is new on every run.
#pragma once

#include <optional>
#include <string>

#include "world.h"
#include "worldoptions.h"

namespace demoworld {

// outFolder must be missing or empty. nullopt with a message in error.
std::optional<World> GenerateWorld(const WorldOptions& options, const std::string& outFolder, std::string& error);

}  // namespace demoworld
