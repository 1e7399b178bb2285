// `arvendel-cli clean`: removes the downloads that switches which did not install kept in
// the detected game's working folder for the next switch.
#pragma once

#include <iosfwd>
#include <string>

#include "commandline.h"

namespace Arvendel::Cli {

// Returns the exit code; the outcome goes to out, as text or (--json) one JSON object.
int RunClean(const CommandLine& command, const std::string& programFolder, std::ostream& out);

}  // namespace Arvendel::Cli
