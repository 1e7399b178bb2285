// Why an operation of the engine facade did not run, or ran and did not succeed: a code
// of the engine's own category and a message for people. The facade returns these; the
// front end that decides what a failure means to the player logs it (the facade logs only
// the lines it always wrote).
#pragma once

#include <string>
#include <system_error>
#include <type_traits>

#include "common/result.h"
#include "quoveralib/configurationproblem.h"

namespace Quovera {

enum class EngineErrc {
  kSwitchRunning = 1,   // a switch runs already: a second one is refused, not queued
  kGameBusy,            // another switch, repair or check holds the game folder's lock
  kGameLockFailed,      // the game folder's lock file cannot be made
  kNoGame,              // no folder up to the root holds the game (ResolveGamePath)
  kNoGameFolder,        // the facade has no game folder yet
  kNoBranch,            // the installed branch was not found
  kBranchUnavailable,   // the branch's configuration cannot be had: branchProblem says why
  kBranchRefused,       // the branch's configuration was had but is refused
  kNoFeatureList,       // the game has no readable feature list
  kNoPackageLibrary,    // the package library cannot be loaded
  kCheckCancelled,      // a repair from a check that was cancelled
  kPreparationFailed,   // the switch could not be prepared (the storage client's settings)
  kSwitchFailed,        // the switch ran and did not succeed (see its last progress record)
  kKeptNotRemoved,      // the kept downloads cannot be removed
};

const std::error_category& EngineCategory();
std::error_code make_error_code(EngineErrc code);

struct EngineError : Common::Error {
  // kBranchUnavailable: the configuration manager's account of why (empty otherwise).
  ConfigurationProblem branchProblem;
};

template <class T = void>
using EngineResult = Common::Result<T, EngineError>;

// An engine error on its way into an EngineResult; code may be any error code (a
// file-system error keeps the system's own).
Common::Failure<EngineError> EngineFailure(std::error_code code, std::string message);
// kBranchUnavailable with its problem; the message is the problem's text.
Common::Failure<EngineError> BranchUnavailable(ConfigurationProblem problem);

}  // namespace Quovera

template <>
struct std::is_error_code_enum<Quovera::EngineErrc> : std::true_type {};
