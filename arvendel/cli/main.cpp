// arvendel-cli: the terminal front end of Arvendel.
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "cleancommand.h"
#include "commandline.h"
#include "servecommand.h"
#include "port/file.h"
#include "port/process.h"
#include "port/terminal.h"
#include "port/terminationsignals.h"
#include "quoveralib/qvlog.h"
#include "statuscommand.h"
#include "switchcommand.h"
#include "terminaldiagnostics.h"
#include "verifycommand.h"
#include "vortana/programversion.h"

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-cli")) return 0;
  using namespace Arvendel::Cli;
  // Termination requests are taken by a thread of their own; blocked here, before any
  // other thread starts, they reach no other thread.
  port::TerminationSignals signals;
  signals.SetHandler([](int) {
    std::cerr << "\narvendel-cli: stopped\n" << std::flush;
    port::EndProcessNow(kExitInterrupted);
  });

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
  if (resolved.command == CommandLine::Command::kClean) {
    const TerminalDiagnostics diagnostics(resolved.verbose);
    return RunClean(resolved, programFolder, std::cout);
  }
  if (resolved.command == CommandLine::Command::kServe) {
    // Standard output carries the answers alone; the log's problems go to standard error.
    const TerminalDiagnostics diagnostics(resolved.verbose);
    return RunServe(programFolder, std::cin, std::cout, std::cerr, signals);
  }
  if (resolved.command != CommandLine::Command::kStatus) {
    // A progress line is drawn: problems are reported at the end rather than across it.
    TerminalDiagnostics diagnostics(resolved.verbose, /*echoProblems=*/false);
    ProgressDisplay display = ProgressDisplay::kLines;
    if (resolved.json) {
      display = ProgressDisplay::kJson;
    } else if (port::IsTerminal(port::StandardStream::kOutput)) {
      display = ProgressDisplay::kLine;
    }
    if (resolved.command == CommandLine::Command::kVerify) {
      return RunVerify(resolved, programFolder, display, std::cout, std::cerr, diagnostics, signals);
    }
    return RunSwitch(resolved, programFolder, display, std::cout, std::cerr, diagnostics, signals);
  }
  const TerminalDiagnostics diagnostics(resolved.verbose);
  return RunStatus(resolved, programFolder, std::cout);
}
