// kyrrel: the command-line tool for people who build and inspect packages.
//
//   kyrrel [-v] <command> [options] [arguments]
//
// Results go to standard output, diagnostics to standard error. Exit codes: 0 done,
// 1 failed (verify: damage found), 2 wrong command line, 3 (verify) not checkable.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "progress.h"
#include "style.h"
#include "vortana/programversion.h"

namespace {

using kyrrel_tool::CommandSpec;

// The order here is the order of the command list in the help text. main keeps one of these
// pointers after the vector is gone, so each function has to return a reference to an object that
// lives on, such as a function-local static.
std::vector<const CommandSpec*> Commands() {
  using namespace kyrrel_tool;
  return {&LsCommand(),     &CatCommand(),    &ExtractCommand(), &CreateCommand(),
          &AddCommand(),    &RmCommand(),     &InfoCommand(),    &VerifyCommand(),
          &RekeyCommand(),  &UpgradeCommand(), &RecordCommand(), &RebuildCommand()};
}

std::string Overview() {
  std::string text =
      "usage: kyrrel [-v] <command> [options] [arguments]\n\n"
      "Builds and inspects packages (.vfs files).\n\nCommands:\n";
  for (const CommandSpec* command : Commands()) {
    std::string name(command->name);
    text += "  " + name + std::string(10 - name.size(), ' ') + std::string(command->summary) + "\n";
  }
  text +=
      "\n-v, --verbose (the library's diagnostic lines on standard error) may come before the command.\n"
      "Run 'kyrrel <command> --help' for the options of a command.\n"
      "Exit codes: 0 done, 1 failed (verify: damage found), 2 wrong command line, 3 verify could not check.\n";
  return text;
}

int UsageFailure(const std::string& prefix, const std::string& message, const std::string& usage) {
  std::fprintf(stderr, "%s%s\n%s\n", prefix.c_str(), message.c_str(), usage.c_str());
  return kyrrel_tool::kExitUsage;
}

// The options every command takes may also come before the command ("kyrrel -v verify
// p.vfs"); they are handed to the command as if given after it.
bool IsGlobalOption(const std::string& arg) { return arg == "-v" || arg == "--verbose"; }

}  // namespace

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "kyrrel")) return 0;
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> global;
  while (!args.empty() && IsGlobalOption(args[0])) {
    global.push_back(args[0]);
    args.erase(args.begin());
  }
  if (!args.empty() && args[0].size() > 1 && args[0][0] == '-' && args[0] != "--help" && args[0] != "-h")
    return UsageFailure("kyrrel: ", "unknown option '" + args[0] + "' before the command (only -v, --verbose go there)",
                        Overview());
  if (args.empty()) return UsageFailure("kyrrel: ", "no command given", Overview());
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    std::fputs(Overview().c_str(), stdout);
    return kyrrel_tool::kExitOk;
  }
  const CommandSpec* command = nullptr;
  for (const CommandSpec* candidate : Commands())
    if (candidate->name == args[0]) command = candidate;
  if (command == nullptr) return UsageFailure("kyrrel: ", "unknown command '" + args[0] + "'", Overview());

  const std::string prefix = "kyrrel " + args[0] + ": ";
  std::vector<std::string> rest(global);
  rest.insert(rest.end(), args.begin() + 1, args.end());
  if (kyrrel_tool::HelpRequested(rest)) {
    std::fputs(kyrrel_tool::HelpText(*command).c_str(), stdout);
    return kyrrel_tool::kExitOk;
  }
  try {
    const kyrrel_tool::ParsedArguments parsed = kyrrel_tool::Parse(*command, rest);
    return command->run(parsed);
  } catch (const kyrrel_tool::UsageError& e) {
    return UsageFailure(prefix, e.what(),
                        kyrrel_tool::UsageLine(*command) + "\nRun 'kyrrel " + args[0] + " --help' for more.");
  } catch (const kyrrel_tool::Failure& e) {
    kyrrel_tool::Progress::ClearCurrentLine();
    std::fprintf(stderr, "%s%s%s\n", prefix.c_str(), kyrrel_tool::ErrorStyle("error: ").c_str(), e.what());
    return e.ExitCode();
  } catch (const std::exception& e) {
    kyrrel_tool::Progress::ClearCurrentLine();
    std::fprintf(stderr, "%s%s%s\n", prefix.c_str(), kyrrel_tool::ErrorStyle("error: ").c_str(), e.what());
    return kyrrel_tool::kExitFailure;
  }
}
