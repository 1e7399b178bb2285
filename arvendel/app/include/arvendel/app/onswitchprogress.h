// The progress callback of a switch: turns each record into the progress window's texts
// and percentage, and ends the switch in the windows once.
#pragma once

#include "quoveralib/switchprogress.h"

namespace Arvendel {

// context: the progress view model. Runs on the switch's reporter thread.
void OnSwitchProgress(const Quovera::SwitchProgress& progress, void* context);

}  // namespace Arvendel
