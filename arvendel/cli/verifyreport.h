// What `arvendel-cli verify` reports: its progress records and, at its end, every file
// that does not match, with the exit code that goes with the outcome.
#pragma once

#include <string>
#include <vector>

#include "quoveralib/gameverifier.h"

namespace Arvendel::Cli {

enum class VerifyOutcome {
  kMatches,    // every listed file matches, or differs only where the branch's filter allows
  kProblems,   // a file is missing, changed or unreadable, or a package is damaged
  kFailed,     // the check could not run
  kNoClient,
  kCancelled,
  kBusy,  // another switch, repair or check runs on the game
};

struct VerifyReport {
  VerifyOutcome outcome = VerifyOutcome::kFailed;
  std::string detail;  // why, for people (may be empty)
  Quovera::VerifyResult result;
};

// The outcome of a check that ran.
VerifyOutcome OutcomeOfCheck(const Quovera::VerifyResult& result);

int VerifyExitCode(VerifyOutcome outcome);
// One progress record as a JSON object on a line of its own.
std::string VerifyProgressJson(const Quovera::VerifyProgress& progress);
std::string VerifyText(const VerifyReport& report);
std::string VerifyJson(const VerifyReport& report);

}  // namespace Arvendel::Cli
