#include "port/command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "child_wait.h"

extern char** environ;

namespace port {
namespace {

// A pipe whose ends are closed when it goes away; both ends close on exec.
struct Pipe {
  int read = -1;
  int write = -1;
  bool Open() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    read = ends[0];
    write = ends[1];
    return true;
  }
  static void Close(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Pipe() {
    Close(read);
    Close(write);
  }
};

// Our environment with the given variables set or replaced, as "NAME=value" strings.
std::vector<std::string> BuildEnvironment(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    bool replaced = false;
    for (const auto& [name, value] : changes)
      replaced = replaced || (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=');
    if (!replaced) variables.emplace_back(text);
  }
  for (const auto& [name, value] : changes) variables.push_back(name + "=" + value);
  return variables;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv with its standard streams on the given descriptors (-1: /dev/null for
// input, ours for the outputs). The child's copies are made by the spawn; the caller
// closes its own ends.
pid_t Start(const std::vector<std::string>& argv, const CommandOptions& options, int input, int output, int error,
            std::string& failure) {
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = BuildEnvironment(options.environment);
  std::vector<char*> argvPointers = PointersTo(arguments);
  std::vector<char*> envPointers = PointersTo(environment);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    failure = "cannot prepare the program's start";
    return -1;
  }
  int result = 0;
  if (input >= 0)
    result = posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  else
    result = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (result == 0 && output >= 0) result = posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (result == 0 && error >= 0) result = posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);
  if (result == 0 && !options.workingDirectory.empty())
    result = posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  pid_t child = -1;
  if (result == 0)
    result = posix_spawnp(&child, argvPointers[0], &actions, nullptr, argvPointers.data(), envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    failure = argv[0] + ": " + std::strerror(result);
    return -1;
  }
  return child;
}

// Appends what can be read from fd without blocking; false once it is at its end.
bool Drain(int fd, std::string& into) {
  char buffer[65536];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  into.append(buffer, static_cast<size_t>(n));
  return n > 0;
}

}  // namespace

CommandResult RunCommand(const std::vector<std::string>& argv, const CommandOptions& options) {
  CommandResult result;
  Pipe input, output, error;
  if (!input.Open() || !output.Open() || !error.Open()) {
    result.standardError = "cannot make pipes";
    return result;
  }
  const pid_t child = Start(argv, options, input.read, output.write, error.write, result.standardError);
  Pipe::Close(input.read);
  Pipe::Close(output.write);
  Pipe::Close(error.write);
  if (child < 0) return result;
  // Our ends never block: a blocking write of a large input would wait for the program,
  // which may itself wait for us to read its output.
  for (const int fd : {input.write, output.read, error.read}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);

  // A program that stops reading must not stop us: writes to its input may fail.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  size_t written = 0;
  if (options.standardInput.empty()) Pipe::Close(input.write);
  while (output.read >= 0 || error.read >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    for (const int fd : {output.read, error.read}) fds[count++] = pollfd{fd, POLLIN, 0};
    if (input.write >= 0) fds[count++] = pollfd{input.write, POLLOUT, 0};
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0 && !Drain(output.read, result.standardOutput)) Pipe::Close(output.read);
    if (fds[1].revents != 0 && !Drain(error.read, result.standardError)) Pipe::Close(error.read);
    if (count == 3 && fds[2].revents != 0) {
      const ssize_t n = write(input.write, options.standardInput.data() + written, options.standardInput.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = options.standardInput.size();
      if (written == options.standardInput.size()) Pipe::Close(input.write);
    }
  }
  Pipe::Close(input.write);
  sigaction(SIGPIPE, &previous, nullptr);
  result.status = detail::WaitForChild(child);
  return result;
}

int RunCommandForLines(const std::vector<std::string>& argv, const std::function<void(std::string_view)>& onLine) {
  Pipe output;
  if (!output.Open()) return -1;
  std::string failure;
  const pid_t child = Start(argv, CommandOptions{}, -1, output.write, -1, failure);
  Pipe::Close(output.write);
  if (child < 0) return -1;
  std::string pending;
  while (Drain(output.read, pending)) {
    size_t start = 0;
    for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string_view line(pending.data() + start, end - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      onLine(line);
    }
    pending.erase(0, start);
  }
  if (!pending.empty()) onLine(pending);
  return detail::WaitForChild(child);
}

}  // namespace port
