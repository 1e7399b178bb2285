// Running another program and talking to it through its standard streams. The program
// is started directly, never through a shell: every argument reaches it as given.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace port {

struct CommandOptions {
  std::string workingDirectory;  // empty: ours
  std::string standardInput;     // written to the program, then its input is closed
  // Variables set (or replaced) in the program's environment; the rest is ours.
  std::vector<std::pair<std::string, std::string>> environment;
};

struct CommandResult {
  // The exit status, 128 + the signal number when a signal ended it, or -1 when it did
  // not start (standardError then says why).
  int status = -1;
  std::string standardOutput;
  std::string standardError;
};

// Runs argv[0] (looked up on the PATH when it holds no '/') with the other arguments and
// waits for it, collecting both output streams. REQUIRES: argv is not empty.
CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options = {});

// Runs argv like RunCommand with its standard input empty and its standard error going
// to ours, and hands each line of its standard output (without the line end) to onLine
// as soon as it is complete; a last line without a line end counts too. Returns the
// status as in CommandResult; -1 also when the program could not be started.
int RunCommandForLines(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onLine);

}  // namespace port
