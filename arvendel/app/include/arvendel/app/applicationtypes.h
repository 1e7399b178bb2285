// The values the application API hands to front ends: what a detection found, how an
// operation ended, what a launch did. Codes, enums and data only: a front end chooses the
// words it shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "arvendel/app/detection.h"
#include "quoveralib/branchinfo.h"
#include "quoveralib/configurationproblem.h"
#include "quoveralib/gameverifier.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/resumestore.h"
#include "quoveralib/switchprogress.h"
#include "quoveralib/versionswitcher.h"

namespace Arvendel::App {

struct Status {
  AppState state = AppState::kInitialising;
  // No client was found: where the detection stopped, from which folder, and the branch
  // id it read (may be empty).
  DetectionStop reason = DetectionStop::kNone;
  std::string candidate;
  std::string detectedBranchId;
  // The configuration could not be had (reason kConfigurationNotLoaded): its cause.
  Quovera::ConfigurationProblem configurationCause;
  // The branches offered: every VersionSwitch entry but the installed branch, in id order
  // (also without a client: the main window lists them).
  std::vector<Quovera::BranchInfo> targets;
  // A client was found:
  std::string gameFolder;
  Quovera::BranchInfo branch;
  std::string version;  // "major.minor.build.revision"
  bool gameRunning = false;
  // Another switch, repair or check holds the game's lock (its marker is its own).
  bool otherRunRunning = false;
  // The branch an install that was cut off was switching to ("" when its marker does
  // not say); nullopt when none was cut off or another run holds the game.
  std::optional<std::string> interruptedTarget;
  Quovera::KeptDownloads kept;

  bool ClientFound() const { return state == AppState::kReady || state == AppState::kGameRunning; }
};

enum class Operation { kSwitch, kVerify, kRepair };

enum class Outcome {
  kSucceeded,    // switched, repaired, or every file matches
  kProblems,     // verify: a file does not match
  kFailed,       // the operation ran (or could not run) and did not succeed
  kNoClient,
  kGameRunning,
  kNotOffered,   // switch: the branch is not among the installed client's targets
  kUnavailable,  // switch: the branch's configuration cannot be had
  kCancelled,
  kBusy,         // another switch, repair or check holds the game's lock
};

// Why an operation failed, when it is one of the causes the application tells apart.
enum class FailureCause {
  kNone,
  kFilesFailed,        // the switch ran and did not succeed (failedFiles, the log)
  kNotWritable,        // the game folder's working folder cannot be made
  kCheckFailed,        // repair, verify: the check of the game could not run
  kPreparationFailed,  // the switch could not be prepared (error holds the engine's message)
};

struct OperationResult {
  Operation operation = Operation::kSwitch;
  Outcome outcome = Outcome::kFailed;
  FailureCause cause = FailureCause::kNone;
  std::string branchId;  // the target (repair: the installed branch)
  // The engine's own message where it gave one (a lock held by another run, a check
  // that could not run, the target's configuration problem); may be empty.
  std::string error;
  // kUnavailable: the target's configuration problem.
  Quovera::ConfigurationProblem branchProblem;
  // Each file that did not arrive once, with its object and cause where known.
  std::vector<Quovera::FileFailure> failedFiles;
  int64_t downloadedBytes = 0;
  int64_t savedBytes = 0;
  // The last progress record of the switch (a new record when none ran).
  Quovera::SwitchProgress lastProgress;
  // Verify, repair: what the check measured.
  Quovera::VerifyResult check;
  // The operation got past its refusals (no client, not offered, the game's lock, the
  // check, a cancel before it began) to its switch: the game may have been changed.
  bool switchAttempted = false;
  // A switch that ended after its first change to the game: the install that was cut off.
  std::optional<Quovera::InstallMarker> halfInstalled;
};

struct CleanResult {
  Outcome outcome = Outcome::kFailed;  // kSucceeded, kNoClient, kBusy or kFailed
  Quovera::KeptDownloads removed;
  std::string error;  // the engine's message when it did not succeed
};

struct LaunchResult {
  bool started = false;
  std::string launcher;  // the launcher's path
  int error = 0;         // the system's error number when it did not start
};

}  // namespace Arvendel::App
