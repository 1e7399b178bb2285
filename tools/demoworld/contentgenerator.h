// The bytes of a planned file: a pure function of the world's seed and the plan, so a
// world can be made again byte for byte.
#pragma once

#include <cstdint>
#include <string>

#include "worldplan.h"

namespace demoworld {

std::string FileContent(uint64_t seed, const PlannedFile& file);

}  // namespace demoworld
