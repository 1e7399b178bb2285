// `arvendel-cli verify`: detects the game through the application API as the window
// program's start-up (and, with --game, its browse button) does, then checks it against
// its installed feature list, showing the progress, and lists every file that does not
// match.
#pragma once

#include <iosfwd>
#include <string>

#include "commandline.h"
#include "port/terminationsignals.h"
#include "terminaldiagnostics.h"
#include "switchprogressview.h"
#include "verifyreport.h"

namespace Arvendel::Cli {

// Returns the exit code. programFolder: where the program, its configuration and its
// library are; a --game folder is absolute already. A termination request cancels the
// check, a second ends the process at once.
int RunVerify(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& diagnostics,
              port::TerminationSignals& signals);

}  // namespace Arvendel::Cli
