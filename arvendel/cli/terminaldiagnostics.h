// Where the terminal front end's diagnostics go while it lives: WARNING and ERROR
// records of the log also to standard error (with --verbose every record); this
// program's debugger output (the life-cycle traces) into the log. The package library
// writes its "[VFS]" lines through a debugger output of its own, standard error.
#pragma once

#include <cstdint>

namespace Arvendel::Cli {

class TerminalDiagnostics {
 public:
  // REQUIRES: the working directory is the program folder (the log is made there).
  explicit TerminalDiagnostics(bool verbose);
  ~TerminalDiagnostics();
  TerminalDiagnostics(const TerminalDiagnostics&) = delete;
  TerminalDiagnostics& operator=(const TerminalDiagnostics&) = delete;

 private:
  uint64_t m_observer = 0;
};

}  // namespace Arvendel::Cli
