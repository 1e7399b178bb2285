// `arvendel-cli status`: runs the controller's start-up (and, with --game, the browse
// button's detection) and reports what the main window shows.
#pragma once

#include <iosfwd>
#include <string>

#include "commandline.h"

namespace Arvendel::Cli {

// Returns the exit code. programFolder: where the program, its configuration and its
// library are; a --game folder is absolute already.
int RunStatus(const CommandLine& command, const std::string& programFolder, std::ostream& out);

}  // namespace Arvendel::Cli
