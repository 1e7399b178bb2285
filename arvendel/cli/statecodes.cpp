#include "statecodes.h"

#include <iterator>

namespace Arvendel::Cli {

const char* StateCode(AppState state) {
  switch (state) {
    case AppState::kInitialising:
      return "initialising";
    case AppState::kReady:
      return "ready";
    case AppState::kNoClient:
      return "no-client";
    case AppState::kGameRunning:
      return "game-running";
  }
  return "";
}

const char* StopCode(DetectionStop stop) {
  switch (stop) {
    case DetectionStop::kNone:
      return "none";
    case DetectionStop::kConfigurationNotLoaded:
      return "configuration-not-loaded";
    case DetectionStop::kNoGame:
      return "no-game";
    case DetectionStop::kVersionUnreadable:
      return "version-unreadable";
    case DetectionStop::kBranchUnknown:
      return "branch-unknown";
    case DetectionStop::kBranchNotOffered:
      return "branch-not-offered";
    case DetectionStop::kFailed:
      return "detection-failed";
  }
  return "";
}

const char* StageName(int32_t stage) {
  static const char* const kNames[] = {"initializing", "comparing", "compared",  "downloading",
                                       "downloaded",   "installing", "installed", "completed",
                                       "finished",     "cancelling", "cancelled"};
  return stage >= 0 && static_cast<size_t>(stage) < std::size(kNames) ? kNames[stage] : "unknown";
}

}  // namespace Arvendel::Cli
