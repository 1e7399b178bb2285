// `arvendel-cli serve`: the switcher embedded in another program (a game launcher),
// which talks JSON-RPC 2.0 to it over standard input and output (see servesession.h).
#pragma once

#include <iosfwd>
#include <string>

#include "port/terminationsignals.h"

namespace Arvendel::Cli {

// Answers the requests of in on out until in ends; returns the exit code. A termination
// request cancels the running operation, a second ends the process at once.
int RunServe(const std::string& programFolder, std::istream& in, std::ostream& out, std::ostream& err,
             port::TerminationSignals& signals);

}  // namespace Arvendel::Cli
