// Where the window program's debug output goes. The library traces every file a switch
// writes, and the windows trace their creation: as lines on standard error they would
// cost a system call each and reach no one, so they become INFO records of the program's
// log. With ARVENDEL_DEBUG=1 in the environment they are also shown on standard error.
#pragma once

#include <string_view>

namespace Arvendel::View {

// Whether the environment asks for the debug output on standard error.
bool DebugOutputRequested();

// Routes the debug output to the log while it exists (standard error again afterwards).
// The log is made in the working directory of the first line: make the program folder
// the working directory first.
class DebugOutputToLog {
 public:
  explicit DebugOutputToLog(bool alsoToStandardError);
  ~DebugOutputToLog();
  DebugOutputToLog(const DebugOutputToLog&) = delete;
  DebugOutputToLog& operator=(const DebugOutputToLog&) = delete;
};

}  // namespace Arvendel::View
