// The peak resident memory of a switch made by arvendel-cli, the program a player runs.
//
// A child's peak resident set as wait4 reports it is carried over exec from the process
// image it replaced, and a spawned child starts on its parent's memory: spawned from the
// benchmark, which holds a generated world, arvendel-cli would report the benchmark's own
// peak. So the benchmark starts itself again as a small measuring process (kPeakOfFlag),
// which spawns arvendel-cli and reports the peak it waited for.
#pragma once

#include <optional>
#include <string>

namespace bench {

inline constexpr const char* kPeakOfFlag = "--peak-of-switch";

// Runs `cli switch branch --game game` (its output in outputFile) from a measuring
// process and returns its peak resident set in MiB; nullopt with the reason in error when
// it cannot be started or does not exit with 0.
std::optional<double> PeakMiBOfSwitch(const std::string& cli, const std::string& branch, const std::string& game,
                                      const std::string& outputFile, std::string& error);

// The measuring process: argv holds kPeakOfFlag, cli, branch, game and outputFile.
// Prints the peak in MiB on standard output; exits with 0 only when the switch succeeded.
int PeakOfSwitchMain(int argc, char** argv);

}  // namespace bench
