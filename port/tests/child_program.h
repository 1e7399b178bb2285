// Runs programs as child processes for tests: one run to its end with its output
// captured, or one kept running in the background for as long as a test needs it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace port::test {

struct ProgramRun {
  std::vector<std::string> argv;         // argv[0] is the program's path
  std::string workingDirectory;          // empty: this process's
  std::vector<std::string> environment;  // "NAME=value" entries added to (or replacing) ours
  int timeoutSeconds = 120;              // the program is killed after this
  // Signals sent to the program, in order, each once the program's output (standard
  // output and error together) first holds its text: (text, signal number).
  std::vector<std::pair<std::string, int>> signalsOnOutput;
  // Texts written to the program's standard input, in order, each once its output first
  // holds the first text of its pair (an empty one: at once): (text, input). Standard
  // input is a pipe then, closed after the last input; without inputs it is /dev/null.
  std::vector<std::pair<std::string, std::string>> inputsOnOutput;
};

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal when killed; -1 when it could not start
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the program and waits for it.
ProgramResult RunProgram(const ProgramRun& run);

// A program that runs until this object goes (then it is killed and reaped).
class BackgroundProgram {
 public:
  BackgroundProgram() = default;
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  // Executes file with argv (argv[0] is what the process shows as its first argument,
  // as Wine shows the Windows program it runs) and waits until the new program runs.
  bool Start(const std::string& file, const std::vector<std::string>& argv);
  void Stop();
  int Pid() const { return m_pid; }

 private:
  int m_pid = -1;
};

}  // namespace port::test
