// The window program's command line. It takes no arguments: the program works from its
// own folder. It answers --help (-h) and --version and refuses anything else, all before
// a display is needed.
#pragma once

#include <optional>
#include <ostream>

namespace Arvendel::View {

extern const char* const kProgramUsage;

// The exit code when the command line ends the program before any window opens (0 after
// help or version, 2 after a usage error written to err); nothing when it opens its windows.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err);

}  // namespace Arvendel::View
