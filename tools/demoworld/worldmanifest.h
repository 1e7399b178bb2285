// The world's manifest "world.yaml": the settings of the world and of both branches and
// every file of each (path, digest, size, packed folder, large), for verifiers. The
// secrets are not in it; they stay in the stand-in's keys file.
#pragma once

#include <optional>
#include <string>

#include "world.h"

namespace demoworld {

std::string ManifestYaml(const World& world);

// Reads the manifest and the keys file of the world in folder. nullopt with a message in
// error when either is missing or malformed.
std::optional<World> LoadWorld(const std::string& folder, std::string& error);

}  // namespace demoworld
