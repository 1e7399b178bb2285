// `arvendel-cli switch <branch>`: detects the game through the application API as the
// window program's start-up (and, with --game, its browse button) does, switches it to
// the branch, shows the progress as the progress window would and reports how the switch
// ended. `arvendel-cli repair` runs the same way: it checks the game first, then repairs
// it from what the check measured (a switch to the installed branch).
#pragma once

#include <iosfwd>
#include <string>

#include "commandline.h"
#include "port/terminationsignals.h"
#include "terminaldiagnostics.h"
#include "switchprogressview.h"

namespace Arvendel::Cli {

// Returns the exit code. programFolder: where the program, its configuration and its
// library are; a --game folder is absolute already. The first termination request
// cancels the switch (before it starts: none starts), a second ends the process at once.
int RunSwitch(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& diagnostics,
              port::TerminationSignals& signals);

}  // namespace Arvendel::Cli
