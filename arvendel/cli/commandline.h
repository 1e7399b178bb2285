// The command line of arvendel-cli.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Arvendel::Cli {

inline constexpr int kExitReady = 0;  // status: ready; switch: switched
inline constexpr int kExitFailure = 1;  // switch, repair: failed; verify: a file does not match
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoClient = 3;
inline constexpr int kExitGameRunning = 4;
inline constexpr int kExitBranchUnavailable = 5;  // switch: not offered, or its configuration cannot be had
inline constexpr int kExitCancelled = 6;
// switch, repair, verify, clean: another switch, repair or check holds the game's lock.
inline constexpr int kExitBusy = 7;
// switch, repair --launch: switched, but the launcher could not be started.
inline constexpr int kExitLaunchFailed = 8;
// A second termination request ends the process at once.
inline constexpr int kExitInterrupted = 130;

struct CommandLine {
  enum class Command { kHelp, kStatus, kSwitch, kVerify, kRepair, kClean, kServe };
  Command command = Command::kHelp;
  std::string branchId;             // switch: the branch to switch to
  std::optional<std::string> game;  // --game DIR, as given
  bool json = false;
  bool verbose = false;
  bool launch = false;  // switch and repair --launch
};

// The arguments after the program name; nullopt with the reason in error for a usage error.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

// The usage text, for --help (standard output) and usage errors (standard error).
const char* UsageText();

}  // namespace Arvendel::Cli
