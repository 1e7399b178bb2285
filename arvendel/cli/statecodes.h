// The codes the terminal's and the serve command's JSON give detection states, the reasons
// detection stopped and the switch's stages.
#pragma once

#include <cstdint>

#include "arvendel/app/detection.h"

namespace Arvendel::Cli {

const char* StateCode(AppState state);
const char* StopCode(DetectionStop stop);
// "initializing" ... "cancelled" for stages 0 to 10; "unknown" otherwise. A record's
// "stage" is a string in every command's JSON.
const char* StageName(int32_t stage);

}  // namespace Arvendel::Cli
