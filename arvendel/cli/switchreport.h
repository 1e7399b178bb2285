// What `arvendel-cli switch` reports at its end: how the operation ended (or why no
// switch started), with the exit code that goes with it, and on
// failure why: the switch's ERROR lines and the files that failed.
#pragma once

#include <string>
#include <vector>

#include "quoveralib/versionswitcher.h"

namespace Arvendel::Cli {

enum class SwitchOutcome {
  kSwitched,
  kFailed,
  kNoClient,
  kGameRunning,
  kNotOffered,   // the branch is not among the targets of the installed client
  kUnavailable,  // its branch configuration cannot be had
  kCancelled,
  kBusy,  // another switch, repair or check runs on the game
};

struct SwitchReport {
  SwitchOutcome outcome = SwitchOutcome::kFailed;
  std::string branchId;
  std::string detail;                    // why, for people (may be empty)
  std::vector<std::string> errors;       // ERROR lines of the log (failures only)
  std::vector<Quovera::FileFailure> failedFiles;  // each once, with its object and cause (failures only)
  bool repair = false;                   // a repair: a switch to the installed branch
  std::string launchFailure;             // --launch after a success: why the launcher did not start
  // WARNING lines of the log during the switch (a stalled transfer that was tried again)
  std::vector<std::string> warnings;
};

int SwitchExitCode(SwitchOutcome outcome);
// The outcome's exit code, or kExitLaunchFailed when the launcher did not start after it.
int SwitchExitCode(const SwitchReport& report);
std::string SwitchText(const SwitchReport& report);
std::string SwitchJson(const SwitchReport& report);

}  // namespace Arvendel::Cli
