// arvendel-cli: the terminal front end of Arvendel.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "commandline.h"
#include "port/file.h"
#include "port/process.h"
#include "quoveralib/qvlog.h"
#include "statuscommand.h"
#include "terminaldiagnostics.h"

int main(int argc, char** argv) {
  using namespace Arvendel::Cli;
  std::string error;
  const std::optional<CommandLine> command = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc), error);
  if (!command) {
    std::cerr << "arvendel-cli: " << error << "\n" << UsageText();
    return kExitUsage;
  }
  if (command->command == CommandLine::Command::kHelp) {
    std::cout << UsageText();
    return kExitReady;
  }

  // Path arguments are the caller's; then the program works from its own folder, as the
  // window program does: its configuration, library and log are there.
  CommandLine resolved = *command;
  if (resolved.game) {
    std::error_code failure;
    resolved.game = std::filesystem::absolute(*resolved.game, failure).lexically_normal().string();
    if (failure) {
      std::cerr << "arvendel-cli: cannot resolve " << *command->game << ": " << failure.message() << "\n";
      return kExitFailure;
    }
  }
  const std::string programFolder = port::ExecutableDirectory();
  if (programFolder.empty() || !port::SetCurrentDirectory(programFolder.c_str())) {
    std::cerr << "arvendel-cli: cannot find the program folder\n";
    return kExitFailure;
  }
  Quovera::QVLog::InstallFailureSignalHandler();
  const TerminalDiagnostics diagnostics(resolved.verbose);
  return RunStatus(resolved, programFolder, std::cout);
}
