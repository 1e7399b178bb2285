// What the application API asks of the game folder: where the detection stops, and the
// engine's layout of the folder it detected. origin names the caller in the log lines.
#pragma once

#include <string>

#include "arvendel/app/detection.h"
#include "quoveralib/gamelayout.h"
#include "quoveralib/qvmanagement.h"

namespace Arvendel {

// Detects the game from candidate: sets the engine's game path, version and branch.
// "<origin>" prefixes the WARNING about an interrupted install and the ERROR of a failed
// detection.
DetectionReport DetectGame(Quovera::QVManagement& engine, const std::string& candidate, const std::string& origin);

// A detection that stopped at stop: kConfigurationNotLoaded when the static or the
// dynamic configuration is not loaded (that outweighs where it stopped), else stop.
DetectionStop StopWithConfiguration(const Quovera::QVManagement& engine, DetectionStop stop);

// The layout of the engine's game folder, with the configured executable: where the
// launcher is, whether the game runs, whether a switch can write the folder.
Quovera::GameLayout LayoutOf(const Quovera::QVManagement& engine);

}  // namespace Arvendel
