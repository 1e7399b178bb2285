#include "port/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_wait.h"
#include "port/file.h"

namespace port {
namespace {

// How much of a process's command line and environment is looked at.
constexpr size_t kMaxCommandLine = 16 * 1024;
constexpr size_t kMaxEnvironment = 256 * 1024;

std::optional<std::string> Resolve(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error || resolved.empty()) return std::nullopt;
  return resolved.string();
}

// Up to limit bytes of a /proc file; nullopt when it cannot be read.
std::optional<std::string> ReadProcFile(const std::string& path, size_t limit) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  bool ok = true;
  while (text.size() < limit) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  if (!ok) return std::nullopt;
  if (text.size() > limit) text.resize(limit);
  return text;
}

// The value of name in a NUL-separated environment block.
std::optional<std::string> EnvironmentValue(std::string_view block, std::string_view name) {
  while (!block.empty()) {
    const size_t end = block.find('\0');
    const std::string_view entry = block.substr(0, end);
    if (entry.size() > name.size() && entry.substr(0, name.size()) == name && entry[name.size()] == '=')
      return std::string(entry.substr(name.size() + 1));
    if (end == std::string_view::npos) break;
    block.remove_prefix(end + 1);
  }
  return std::nullopt;
}

// The file named by the first command-line argument of process pid, in this system's
// form: an absolute path as it is, or a Wine drive path ("Z:\dir\game.exe") through the
// drive links of the process's Wine prefix. Anything else (a bare name found on some
// PATH, a path relative to a directory the process may have left) names nothing exact.
std::optional<std::string> CommandFile(const std::string& procDir) {
  std::optional<std::string> commandLine = ReadProcFile(procDir + "/cmdline", kMaxCommandLine);
  if (!commandLine) return std::nullopt;
  const std::string first = commandLine->substr(0, commandLine->find('\0'));
  if (!first.empty() && first[0] == '/') return first;

  const bool drivePath = first.size() >= 3 && std::isalpha(static_cast<unsigned char>(first[0])) &&
                         first[1] == ':' && (first[2] == '\\' || first[2] == '/');
  if (!drivePath) return std::nullopt;
  std::optional<std::string> environment = ReadProcFile(procDir + "/environ", kMaxEnvironment);
  if (!environment) return std::nullopt;
  std::optional<std::string> prefix = EnvironmentValue(*environment, "WINEPREFIX");
  if (!prefix || prefix->empty()) {
    std::optional<std::string> home = EnvironmentValue(*environment, "HOME");
    if (!home) return std::nullopt;
    prefix = *home + "/.wine";
  }
  if (prefix->empty() || (*prefix)[0] != '/') return std::nullopt;
  std::string file = *prefix + "/dosdevices/";
  file += static_cast<char>(std::tolower(static_cast<unsigned char>(first[0])));
  file += ':';
  for (size_t i = 2; i < first.size(); ++i) file += first[i] == '\\' ? '/' : first[i];
  return file;
}

bool EndsWithExe(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".exe";
}

// The first executable file called name in the directories of PATH.
std::optional<std::string> FindOnPath(const char* name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  for (;;) {
    const size_t end = rest.find(':');
    const std::filesystem::path dir = end == 0 ? std::string_view(".") : rest.substr(0, end);
    const std::string candidate = (dir / name).string();
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

void WriteErrno(int fd) {
  const int code = errno;
  ssize_t ignored = write(fd, &code, sizeof code);
  (void)ignored;
}

// Runs in the grandchild after fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecDetached(const char* program, char* const* argv, int devNull, int report) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) sigaction(signal, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int fd = 0; fd < 3; ++fd) dup2(devNull, fd);
  execv(program, argv);
  WriteErrno(report);
  _exit(127);
}

bool ClearTree(int dirFd);

// Gives the entry `name` of the folder dirFd owner write permission and walks into it
// when it is a folder; false when something could not be done.
bool ClearEntry(int dirFd, const char* name) {
  struct stat st {};
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return true;  // links and specials stay
  bool ok = true;
  if ((st.st_mode & S_IWUSR) == 0 && fchmodat(dirFd, name, (st.st_mode & 07777) | S_IWUSR, 0) != 0) ok = false;
  if (S_ISDIR(st.st_mode)) {
    // O_NOFOLLOW: an entry swapped for a link since fstatat is not followed out of the tree.
    const int child = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = child >= 0 && ClearTree(child) && ok;
  }
  return ok;
}

// Clears every entry of the folder dirFd (which it takes over and closes).
bool ClearTree(int dirFd) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    close(dirFd);
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) ok = false;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (!ClearEntry(::dirfd(dir), entry->d_name)) ok = false;
  }
  closedir(dir);
  return ok;
}

}  // namespace

uint32_t FindProcessByExecutable(const char* path) {
  const std::string native = NativePath(path);
  if (native.empty()) return 0;
  const std::optional<std::string> expected = Resolve(native);
  if (!expected) return 0;

  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  uint32_t found = 0;
  while (const dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const unsigned long pid = std::strtoul(entry->d_name, &end, 10);
    if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || *end != '\0' || pid > UINT32_MAX) continue;
    const std::string procDir = std::string("/proc/") + entry->d_name;

    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink(procDir + "/exe", error);
    if (!error && exe.string() == *expected) {
      found = static_cast<uint32_t>(pid);
      break;
    }
    const std::optional<std::string> command = CommandFile(procDir);
    if (!command) continue;
    const std::optional<std::string> resolved = Resolve(*command);
    if (resolved && *resolved == *expected) {
      found = static_cast<uint32_t>(pid);
      break;
    }
  }
  closedir(proc);
  return found;
}

std::string ExecutableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.is_absolute()) return {};
  return exe.parent_path().string();
}

bool StartDetached(const char* path, int* failure) {
  int ignored = 0;
  int& error = failure != nullptr ? *failure : ignored;
  error = 0;
  const std::string native = NativePath(path);
  if (native.empty()) {
    error = EINVAL;
    return false;
  }
  std::vector<std::string> args;
  if (EndsWithExe(native)) {
    if (std::optional<std::string> wine = FindOnPath("wine")) args = {*wine, native};
  }
  if (args.empty()) args = {native};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    error = errno;
    return false;
  }
  if (devNull < 3) {  // keep it clear of the standard descriptors it is copied onto
    const int moved = fcntl(devNull, F_DUPFD_CLOEXEC, 3);
    close(devNull);
    if (moved < 0) {
      error = EMFILE;
      return false;
    }
    devNull = moved;
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = errno;
    close(devNull);
    return false;
  }

  // Fork twice: the middle process starts a new session and exits at once, so the
  // program is nobody's child here and never needs to be waited for.
  const pid_t middle = fork();
  const int forkError = errno;
  if (middle == 0) {
    close(report[0]);
    if (setsid() < 0) {
      WriteErrno(report[1]);
      _exit(127);
    }
    const pid_t program = fork();
    if (program == 0) ExecDetached(argv[0], argv.data(), devNull, report[1]);
    if (program < 0) WriteErrno(report[1]);
    _exit(0);
  }
  close(devNull);
  close(report[1]);
  bool started = false;
  if (middle > 0) {
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without data when exec succeeded; a failure writes its errno.
    int code = 0;
    ssize_t n;
    do {
      n = read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    started = n == 0;
    if (!started) error = n == static_cast<ssize_t>(sizeof code) ? code : EIO;
  } else {
    error = forkError;
  }
  close(report[0]);
  return started;
}

uint32_t ClearReadOnlyTree(const char* path) {
  const std::string native = NativePath(path);
  struct stat st {};
  if (native.empty() || stat(native.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kClearReadOnlyPathNotFound;
  bool ok = true;
  if ((st.st_mode & S_IWUSR) == 0 && chmod(native.c_str(), (st.st_mode & 07777) | S_IWUSR) != 0) ok = false;
  const int dirFd = open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || !ClearTree(dirFd)) ok = false;
  return ok ? kClearReadOnlyDone : kClearReadOnlyAccessDenied;
}

int RunInChildProcess(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) _exit(body());
  return detail::WaitForChild(child);
}

void EndProcessNow(int status) { _exit(status); }

bool ProcessExists(uint32_t pid) {
  if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return false;
  // Signal 0 only asks: EPERM means the process is there but not ours.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(getpid()); }

}  // namespace port
