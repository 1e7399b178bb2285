// Where the terminal front end's diagnostics go while it lives: WARNING and ERROR
// records of the log (not the quiet ones, see LogLevel) to standard error (as they
// happen, or kept for the command's report where a progress line is being drawn; with
// --verbose every record as it happens); this program's debugger output (life-cycle
// traces, per-file trace lines) into the log. The package library writes its "[VFS]"
// lines through a debugger output of its own, standard error.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Arvendel::Cli {

class TerminalDiagnostics {
 public:
  // REQUIRES: the working directory is the program folder (the log is made there).
  // echoProblems: WARNING and ERROR records go to standard error as they happen.
  TerminalDiagnostics(bool verbose, bool echoProblems = true);
  ~TerminalDiagnostics();
  TerminalDiagnostics(const TerminalDiagnostics&) = delete;
  TerminalDiagnostics& operator=(const TerminalDiagnostics&) = delete;

  // The ERROR records written since it was made (or since the last ClearErrors), less
  // the quiet ones.
  std::vector<std::string> Errors() const;
  // The WARNING records written since then.
  std::vector<std::string> Warnings() const;
  void ClearErrors();

 private:
  uint64_t m_observer = 0;
  mutable std::mutex m_lock;
  std::vector<std::string> m_errors;
  std::vector<std::string> m_warnings;
};

}  // namespace Arvendel::Cli
