// What the controller knows after a detection: the state the windows show and, when no
// client was found, where the detection stopped.
#pragma once

#include <optional>
#include <string>

namespace Arvendel {

enum class AppState {
  kInitialising,  // before the first detection has ended
  kReady,         // a client was found; branch choices offered
  kNoClient,      // no client found
  kGameRunning,   // a client was found and its game or launcher runs
};

enum class DetectionStop {
  kNone,                     // a client was found
  kConfigurationNotLoaded,   // the static or the dynamic configuration is not loaded
  kNoGame,                   // no game above the candidate folder, up to the root
  kVersionUnreadable,        // the game's executable has no readable product version
  kBranchUnknown,            // the installed client's branch could not be told
  kBranchNotOffered,         // its branch is not among the branches offered
  kFailed,                   // the detection failed on an error of its own (logged)
};

struct DetectionReport {
  DetectionStop stop = DetectionStop::kNone;
  std::string candidate;  // the folder the detection started from
  std::string branchId;   // the branch id found (may be empty)
  // A client was found between branches: the branch id an install that was cut off was
  // switching to ("" when its marker does not say); nullopt when no install was cut off.
  std::optional<std::string> interruptedTarget;
  // A switch, repair or check holds the game's lock: a marker is then that switch's own.
  bool otherRunRunning = false;
};

}  // namespace Arvendel
