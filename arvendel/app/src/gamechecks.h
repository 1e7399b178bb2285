// What the application API asks of the game folder: where the detection stops, whether
// the game runs, whether a switch can write the folder, and where the launcher is. origin
// names the caller in the log lines.
#pragma once

#include <string>

#include "arvendel/app/detection.h"
#include "quoveralib/qvmanagement.h"

namespace Arvendel {

// The game's launcher, relative to the game folder, in the two path forms.
inline constexpr const char* kLauncherBackslashed = "\\Brolt\\Client.exe";
inline constexpr const char* kLauncher = "/Brolt/Client.exe";

// Detects the game from candidate: sets the engine's game path, version and branch.
// "<origin>" prefixes the WARNING about an interrupted install and the ERROR of a failed
// detection.
DetectionReport DetectGame(Quovera::QVManagement& engine, const std::string& candidate, const std::string& origin);

// A detection that stopped at stop: kConfigurationNotLoaded when the static or the
// dynamic configuration is not loaded (that outweighs where it stopped), else stop.
DetectionStop StopWithConfiguration(const Quovera::QVManagement& engine, DetectionStop stop);

// Whether the game's executable or its launcher runs from the engine's game folder.
bool GameRunsIn(const Quovera::QVManagement& engine);

// Whether a switch can write the game folder: its working folder can be made and
// removed there. Logs one ERROR line when not, and a WARNING when the administrator
// works on another user's folder.
bool GameFolderWritable(const std::string& game, const std::string& origin);

}  // namespace Arvendel
