/*
 * Forks and executes programs for tests, with everything the child needs (argument and environment
 * arrays, pipes) prepared before the fork. RunProgram then drives one poll loop that collects both
 * outputs, sends signals and inputs when their trigger texts appear, enforces the time limit and
 * finally reaps the child. BackgroundProgram instead returns as soon as the new program shows its
 * first argument, and keeps the process id until Stop kills and reaps it.
 */
#include "child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace port::test {
namespace {

using Clock = std::chrono::steady_clock;

// The environment of this process with the given entries added or replaced.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    // The name keeps its '=', so replacing PATH= leaves an entry such as PATH_EXTRA= alone.
    const std::string name = text.substr(0, text.find('=') + 1);
    bool replaced = false;
    for (const std::string& e : extra) replaced = replaced || e.compare(0, name.size(), name) == 0;
    if (!replaced) merged.push_back(text);
  }
  merged.insert(merged.end(), extra.begin(), extra.end());
  return merged;
}

// The pointers borrow from texts, which must outlive them and stay unchanged until the exec. The
// closing null is the end mark execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program ended by SIGKILL (9) is reported as 137, the way a shell does it.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Runs in the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecChild(const char* file, char* const* argv, char* const* envp, const char* directory,
                            int input, int output, int error) {
  if (directory != nullptr && chdir(directory) != 0) _exit(126);
  // dup2 leaves close-on-exec off on the new descriptor, so these three survive the exec while the
  // pipe ends they were copied from close.
  dup2(input, 0);
  dup2(output, 1);
  dup2(error, 2);
  execve(file, argv, envp);
  // Reached only when execve fails. The parent sees 127 as an ordinary exit status, as it sees 126
  // for a working directory that cannot be entered.
  _exit(127);
}

}  // namespace

ProgramResult RunProgram(const ProgramRun& run) {
  ProgramResult result;
  if (run.argv.empty()) return result;
  std::vector<std::string> argvTexts = run.argv;
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  std::vector<std::string> envTexts = MergedEnvironment(run.environment);
  std::vector<char*> argv = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);
  const char* directory = run.workingDirectory.empty() ? nullptr : run.workingDirectory.c_str();

  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return result;
  }
  int input = -1;  // the write end of the program's standard input, while inputs are left
  int childInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!run.inputsOnOutput.empty()) {
    int inPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) == 0) {
      close(childInput);
      childInput = inPipe[0];
      input = inPipe[1];
      // A program that ends before reading its input must not end the test.
      signal(SIGPIPE, SIG_IGN);
    }
  }
  const pid_t pid = fork();
  if (pid == 0) ExecChild(argv[0], argv.data(), envp.data(), directory, childInput, outPipe[1], errPipe[1]);
  // The parent must drop its copies of the child's ends. With a write end still open here, the
  // reads below would never reach end of file and the loop would not finish.
  close(childInput);
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    if (input >= 0) close(input);
    return result;
  }
  size_t nextInput = 0;
  // Writes the inputs whose trigger has been seen, stopping at the first that still waits, so a
  // later input never overtakes an earlier one.
  const auto writeDueInputs = [&] {
    while (input >= 0 && nextInput < run.inputsOnOutput.size()) {
      const auto& [trigger, text] = run.inputsOnOutput[nextInput];
      if (!trigger.empty() && result.out.find(trigger) == std::string::npos &&
          result.err.find(trigger) == std::string::npos) {
        return;
      }
      for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = write(input, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // With SIGPIPE ignored, writing to a program that has gone returns an error here, and the
        // rest of this text is given up.
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
      }
      if (++nextInput == run.inputsOnOutput.size()) {
        // Closing the pipe after the last input lets a program that reads to the end of its input
        // finish.
        close(input);
        input = -1;
      }
    }
  };
  // Inputs with an empty trigger must go out before the loop: a program that waits for them may
  // print nothing to wake it.
  writeDueInputs();

  const auto deadline = Clock::now() + std::chrono::seconds(run.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openPipes = 2;
  bool killed = false;
  size_t nextSignal = 0;
  while (openPipes > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // After the kill the loop goes on until both pipes end, so output written before the time
    // limit is still collected.
    if (left <= 0 && !killed) {
      kill(pid, SIGKILL);
      killed = true;
    }
    // Once the time is up a negative timeout would make poll wait without limit, so it becomes 100
    // ms.
    if (poll(fds, 2, left > 0 ? static_cast<int>(left) : 100) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
        // The search covers all output so far, not just this chunk, since a trigger text can be
        // split over two reads. One chunk may release several signals.
        while (nextSignal < run.signalsOnOutput.size() &&
               (result.out.find(run.signalsOnOutput[nextSignal].first) != std::string::npos ||
                result.err.find(run.signalsOnOutput[nextSignal].first) != std::string::npos)) {
          kill(pid, run.signalsOnOutput[nextSignal++].second);
        }
        writeDueInputs();
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe can be read on alone.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (input >= 0) close(input);
  result.status = WaitStatus(pid);
  return result;
}

BackgroundProgram::~BackgroundProgram() { Stop(); }

bool BackgroundProgram::Start(const std::string& file, const std::vector<std::string>& argv) {
  // An object holds one program at a time; a second Start ends the first.
  Stop();
  if (argv.empty()) return false;
  std::vector<std::string> argvTexts = argv;
  std::vector<std::string> envTexts = MergedEnvironment({});
  std::vector<char*> args = Pointers(argvTexts);
  std::vector<char*> envp = Pointers(envTexts);
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = fork();
  if (pid == 0) ExecChild(file.c_str(), args.data(), envp.data(), nullptr, devNull, devNull, devNull);
  close(devNull);
  if (pid < 0) return false;
  // Stored before the wait below, so that Stop can end the child if it never shows the expected
  // argument.
  m_pid = pid;

  // The first argument changes only once the new program runs.
  std::string expected = argv[0];
  // The kernel ends each argument in cmdline with a zero byte. Including it keeps "game" from
  // matching a process whose first argument is "game2".
  expected.push_back('\0');
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    std::ifstream in(cmdline, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.compare(0, expected.size(), expected) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Stop();
  return false;
}

void BackgroundProgram::Stop() {
  if (m_pid <= 0) return;
  kill(m_pid, SIGKILL);
  // Without this wait the killed child would stay a zombie and its process id would remain in use.
  WaitStatus(m_pid);
  m_pid = -1;
}

}  // namespace port::test
