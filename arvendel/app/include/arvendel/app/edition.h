// Which edition of the program runs, from its static configuration.
#pragma once

#include "quoveralib/configurationmanager.h"

namespace Arvendel {

// True when the static configuration is loaded and its Bucket contains
// "vortana-internal": the internal edition, which lets the player pick the game folder
// and choose among all branches.
bool IsInternalEdition(const Quovera::ConfigurationManager& configuration);

}  // namespace Arvendel
