// Ctrl-C and SIGTERM for the commands that run a switch: the first request cancels it, a
// second ends the program at once (the game folder may then need another switch).
#pragma once

#include <functional>
#include <ostream>

#include "port/terminationsignals.h"

namespace Arvendel::Cli {

// cancel runs on the signals' thread, for every first request; it must find what to
// cancel by itself (the command may be ending while it runs).
void CancelOnTermination(port::TerminationSignals& signals, std::ostream& err, std::function<void()> cancel);

}  // namespace Arvendel::Cli
