/*
 * Measures in two hops through one spawn-and-wait helper: the calling process starts its own
 * executable again, and that process starts the cli. The peak comes back as a line of text in a
 * file beside the cli's output, and a failed switch comes back as a non-zero exit status.
 */
#include "peakmemory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

extern char** environ;

namespace bench {
namespace {

struct Finished {
  int status = 0;
  rusage usage{};
};

// Spawns words[0] with standard output in stdoutFile (standard error too when
// bothToFile) and waits for it; nullopt with the reason in error.
std::optional<Finished> SpawnAndWait(std::vector<std::string> words, const std::string& stdoutFile, bool bothToFile,
                                     std::string& error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 1 is already the file when 2 is
  // made a copy of it.
  if (bothToFile) posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // These pointers lead into the strings of words, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not consulted here.
  if (spawned != 0) {
    error = words[0] + " cannot be started: " + std::strerror(spawned);
    return std::nullopt;
  }
  Finished finished;
  pid_t waited = 0;
  // A signal can interrupt the wait before the child ends, so EINTR repeats it.
  do {
    waited = wait4(child, &finished.status, 0, &finished.usage);
  } while (waited < 0 && errno == EINTR);
  if (waited != child) {
    error = std::string("wait4: ") + std::strerror(errno);
    return std::nullopt;
  }
  return finished;
}

// A child killed by a signal has no exit code and counts as failed.
bool ExitedWithZero(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

}  // namespace

std::optional<double> PeakMiBOfSwitch(const std::string& cli, const std::string& branch, const std::string& game,
                                      const std::string& outputFile, std::string& error) {
  const std::string resultFile = outputFile + ".peak";
  // Standard error is not redirected here, so the measuring process's own messages reach the
  // caller's.
  const std::optional<Finished> measured =
      SpawnAndWait({"/proc/self/exe", kPeakOfFlag, cli, branch, game, outputFile}, resultFile, false, error);
  if (!measured) return std::nullopt;
  if (!ExitedWithZero(measured->status)) {
    error = "the switch did not succeed (see " + outputFile + ")";
    return std::nullopt;
  }
  double peak = 0;
  if (!(std::ifstream(resultFile) >> peak)) {
    error = "no figure in " + resultFile;
    return std::nullopt;
  }
  return peak;
}

int PeakOfSwitchMain(int argc, char** argv) {
  if (argc != 6) return std::fprintf(stderr, "%s CLI BRANCH GAME OUTPUT\n", kPeakOfFlag), 2;
  std::string error;
  const std::optional<Finished> finished =
      SpawnAndWait({argv[2], "switch", argv[3], "--game", argv[4]}, argv[5], true, error);
  if (!finished) return std::fprintf(stderr, "%s\n", error.c_str()), 1;
  if (!ExitedWithZero(finished->status)) return 1;
  // The caller parses this as a number, e.g. 262144 KiB gives 256.000.
  std::printf("%.3f\n", static_cast<double>(finished->usage.ru_maxrss) / 1024.0);  // ru_maxrss is in KiB
  return 0;
}

}  // namespace bench
