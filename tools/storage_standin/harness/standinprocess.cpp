#include "standinprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

extern char** environ;

namespace standin {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Resetting to -1 makes a second call on the same descriptor harmless.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads the process's output until "listening on 127.0.0.1:<port>" arrives.
int AwaitPort(int fd, std::string& error) {
  static const std::string kPrefix = "listening on 127.0.0.1:";
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const size_t line = text.find('\n');
    if (line != std::string::npos) {
      if (text.compare(0, kPrefix.size(), kPrefix) == 0) return std::atoi(text.c_str() + kPrefix.size());
      text.erase(0, line + 1);
      continue;
    }
    pollfd poller{fd, POLLIN, 0};
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // The wait is clamped at 0 because poll takes a negative timeout as forever.
    if (::poll(&poller, 1, left > 0 ? left : 0) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof(chunk));
    if (got == 0) {
      error = "the stand-in ended before listening";
      return 0;
    }
    if (got > 0) text.append(chunk, static_cast<size_t>(got));
  }
  error = "the stand-in did not start listening in time";
  return 0;
}

}  // namespace

StandinProcess::~StandinProcess() { Stop(); }

bool StandinProcess::Start(const StandinConfig& config, std::string& error) {
  Stop();
  m_tlsDir = config.tlsDir;
  std::vector<std::string> args = {config.binary,  "--region", config.region, "--domain-suffix",
                                   config.domainSuffix, "--tls-dir", config.tlsDir, "--make-certs",
                                   "--exit-on-stdin-eof"};
  for (const auto& [name, folder] : config.buckets) {
    args.push_back("--bucket");
    args.push_back(name + "=" + folder);
  }
  ::mkdir(config.tlsDir.c_str(), 0700);
  if (!config.rules.empty()) {
    const std::string rulesFile = config.tlsDir + "/rules.txt";
    // The temporary stream closes at the end of this statement, so the rules are written out
    // before the process starts.
    std::ofstream(rulesFile) << config.rules;
    args.push_back("--rules");
    args.push_back(rulesFile);
  }
  if (!config.logFile.empty()) {
    args.push_back("--log");
    args.push_back(config.logFile);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // Drops an inherited value so that the child sees one definition, the one added below; 17 is
    // the length of the name with its '='.
    if (std::strncmp(*entry, "ZEB_STANDIN_KEYS=", 17) != 0) environment.emplace_back(*entry);
  }
  environment.push_back("ZEB_STANDIN_KEYS=" + config.keys);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input[2];
  int output[2];
  // Close-on-exec keeps the original pipe ends out of the child, which gets only the dup2 copies.
  // If it inherited the write end of its own input, it would never see that input end.
  if (::pipe2(input, O_CLOEXEC) != 0) return error = "pipe failed", false;
  if (::pipe2(output, O_CLOEXEC) != 0) {
    ::close(input[0]);
    ::close(input[1]);
    return error = "pipe failed", false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, config.binary.c_str(), &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed here in any case. While output[1] stayed open in this process,
  // AwaitPort could not see end of file from a child that had died.
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  ::close(output[1]);
  m_input = input[1];
  m_output = output[0];
  if (spawned != 0) {
    CloseFd(m_input);
    CloseFd(m_output);
    // posix_spawn returns the error number itself, so errno is not consulted.
    error = "cannot start " + config.binary + ": " + std::strerror(spawned);
    return false;
  }
  // Set before waiting for the port, because Stop does nothing without a process id.
  m_pid = pid;
  m_port = AwaitPort(m_output, error);
  if (m_port <= 0) {
    Stop();
    return false;
  }
  return true;
}

bool StandinProcess::Stop() {
  if (m_pid < 0) return true;
  ::kill(m_pid, SIGTERM);
  // End of input is the second request to exit, after SIGTERM, and works through
  // --exit-on-stdin-eof.
  CloseFd(m_input);
  int status = 0;
  bool exited = false;
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
    // waitpid returns 0 while the process is still running. An error other than EINTR ends the
    // wait with exited still false.
    if (done == m_pid || (done < 0 && errno != EINTR)) {
      exited = done == m_pid;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Death by a signal is not a normal exit, so it gives false just as a non-zero status does.
  bool clean = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!exited) {
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &status, 0);
    clean = false;
  }
  // Kept open until the process is gone, so that output written while it shuts down does not hit a
  // closed pipe.
  CloseFd(m_output);
  m_pid = -1;
  m_port = 0;
  return clean;
}

}  // namespace standin
