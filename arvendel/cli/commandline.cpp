/*
 * Turns the argument list into a CommandLine or a reason for refusing it, and holds the usage
 * text. The first argument picks the command, a loop reads the rest in any order, and the rules
 * that need the whole line are checked after the loop. Only the form is checked: whether the
 * folder or the branch exists is left to the code that uses them.
 */
#include "commandline.h"

namespace Arvendel::Cli {

// One literal, so the pointer stays valid for the whole run. Options and exit codes are written
// out by hand here and have to be kept in step with ParseCommandLine and the kExit constants.
const char* UsageText() {
  return "usage: arvendel-cli status [--game DIR] [--json] [--verbose]\n"
         "       arvendel-cli switch BRANCH [--game DIR] [--json] [--verbose] [--launch]\n"
         "       arvendel-cli verify [--game DIR] [--json] [--verbose]\n"
         "       arvendel-cli repair [--game DIR] [--json] [--verbose] [--launch]\n"
         "       arvendel-cli clean [--game DIR] [--json] [--verbose]\n"
         "       arvendel-cli serve [--verbose]\n"
         "\n"
         "commands:\n"
         "  status      what the main window would show: the game folder, the installed branch\n"
         "              and version and the branches it can switch to, or why no game client\n"
         "              was found, and whether the game is running\n"
         "  switch      switches the game client to the branch BRANCH (an id that status lists\n"
         "              among the targets), as the switch button does, showing its progress;\n"
         "              Ctrl-C cancels the switch, a second Ctrl-C stops at once\n"
         "  verify      checks the installed game against its feature list: plain files on disk,\n"
         "              packed files read from the game's packages; lists every file that is\n"
         "              missing, changed or unreadable and every damaged package\n"
         "  repair      checks the game as verify does, then downloads and installs what differs\n"
         "              from its branch (damaged packages are moved aside to <package>.damaged and\n"
         "              their files installed again), with the progress, cancellation and exit\n"
         "              codes of switch\n"
         "  clean       removes the downloads that switches which did not install kept in the\n"
         "              game folder for the next switch (status shows them)\n"
         "  serve       JSON-RPC 2.0 over standard input and output, one request a line, for a\n"
         "              launcher that embeds the switcher: methods status, switch, verify,\n"
         "              repair, cancel and launch with parameters by name (game: the game\n"
         "              folder, as --game; branch: the target of switch); progress comes as\n"
         "              \"stage\" and \"progress\" notifications, the result as the response;\n"
         "              errors: -32700 invalid JSON, -32600 invalid request, -32601 unknown\n"
         "              method, -32602 invalid params, -32001 an operation is running\n"
         "\n"
         "options:\n"
         "  --game DIR  detect the game from DIR (as the browse button does) instead of the\n"
         "              program's own folder\n"
         "  --json      status, clean: print one JSON object; switch, verify, repair: one JSON\n"
         "              object per progress record, then one with the outcome\n"
         "  --verbose   also show the log's INFO records and the debug output on standard error\n"
         "  --launch    switch, repair: start the game's launcher after a success\n"
         "  --help      this text\n"
         "\n"
         "The program reads its configuration (QVC), its library and proxy.txt from its own folder\n"
         "and writes its log to the folder Log there.\n"
         "\n"
         "exit codes: status: 0 ready, 3 no game client or no configuration, 4 the game is\n"
         "            running, 2 usage error\n"
         "            switch: 0 switched, 1 failed, 3 no game client or no configuration, 4 the\n"
         "            game is running, 5 the branch is not offered or not available, 6 cancelled,\n"
         "            7 another switch or repair is running on this game, 8 switched but the\n"
         "            launcher could not be started (--launch), 2 usage error\n"
         "            verify: 0 every file matches, 1 a file does not match or the check could\n"
         "            not run, 3 no game client or no configuration, 6 cancelled, 7 another\n"
         "            switch or repair is running on this game, 2 usage error\n"
         "            repair: as switch\n"
         "            clean: 0 removed, 1 failed, 3 no game client or no configuration, 7 another\n"
         "            switch or repair is running on this game, 2 usage error\n";
}

// error is written only on the paths that return nullopt; after a success it holds what the caller
// put there.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  if (args.empty()) {
    error = "no command";
    return std::nullopt;
  }
  // Help as the first word must stand alone: "help status" is refused with "unexpected argument:
  // status". On success line goes back untouched, since its default command is kHelp.
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() > 1) {
      error = "unexpected argument: " + args[1];
      return std::nullopt;
    }
    return line;
  }
  if (args[0] == "status") {
    line.command = CommandLine::Command::kStatus;
  } else if (args[0] == "switch") {
    line.command = CommandLine::Command::kSwitch;
  } else if (args[0] == "verify") {
    line.command = CommandLine::Command::kVerify;
  } else if (args[0] == "repair") {
    line.command = CommandLine::Command::kRepair;
  } else if (args[0] == "clean") {
    line.command = CommandLine::Command::kClean;
  } else if (args[0] == "serve") {
    line.command = CommandLine::Command::kServe;
  } else {
    error = "unknown command: " + args[0];
    return std::nullopt;
  }
  const bool isSwitch = line.command == CommandLine::Command::kSwitch;
  // Help after a command is only noted, so the remaining arguments are still checked: "status
  // --help --bad" is a usage error.
  bool help = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--json") {
      line.json = true;
    } else if (arg == "--verbose") {
      line.verbose = true;
    } else if (arg == "--launch" && (isSwitch || line.command == CommandLine::Command::kRepair)) {
      // With a command other than switch or repair, --launch matches no branch before the last one
      // and is refused there as an unknown option.
      line.launch = true;
    } else if (arg == "--game" || arg.rfind("--game=", 0) == 0) {
      // Two spellings: "--game DIR" takes the next argument whatever it looks like, so "--game
      // --json" names a folder called "--json"; "--game=DIR" takes what follows the seven
      // characters of "--game=".
      std::string value;
      if (arg == "--game") {
        // Without this check a --game at the end of the line would read past the end of args.
        if (i + 1 >= args.size()) {
          error = "--game needs a folder";
          return std::nullopt;
        }
        // Moving i here keeps the loop from reading the folder again as an argument of its own.
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      if (value.empty()) {
        error = "--game needs a folder";
        return std::nullopt;
      }
      // When --game is given more than once, the last folder counts.
      line.game = value;
    } else if (isSwitch && line.branchId.empty() && !arg.empty() && arg[0] != '-') {
      // The first word without a leading dash is the branch. A second one finds branchId filled
      // and falls to the error below, and an id that begins with a dash cannot be given.
      line.branchId = arg;
    } else {
      // rfind from position 0 tests only the start of arg. An empty argument has no dash and is
      // reported as unexpected.
      error = (arg.rfind("-", 0) == 0 ? "unknown option: " : "unexpected argument: ") + arg;
      return std::nullopt;
    }
  }
  // Comes before the checks of the whole line, so "switch --help" shows the help although no
  // branch is given.
  if (help) {
    line.command = CommandLine::Command::kHelp;
    return line;
  }
  // A served request names its game itself, and every answer is JSON.
  if (line.command == CommandLine::Command::kServe && (line.game || line.json || line.launch)) {
    error = "serve takes only --verbose";
    return std::nullopt;
  }
  // Can only be told after the loop, because the branch may follow the options, as in "switch
  // --json BRANCH".
  if (isSwitch && line.branchId.empty()) {
    error = "switch needs a branch id";
    return std::nullopt;
  }
  return line;
}

}  // namespace Arvendel::Cli
