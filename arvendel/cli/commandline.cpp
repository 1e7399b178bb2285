#include "commandline.h"

namespace Arvendel::Cli {

const char* UsageText() {
  return "usage: arvendel-cli <command> [options]\n"
         "\n"
         "commands:\n"
         "  status      what the main window would show: the game folder, the installed branch\n"
         "              and version and the branches it can switch to, or why no game client\n"
         "              was found, and whether the game is running\n"
         "\n"
         "status options:\n"
         "  --game DIR  detect the game from DIR (as the browse button does) instead of the\n"
         "              program's own folder\n"
         "  --json      print one JSON object\n"
         "  --verbose   also show the log's INFO records and the debug output on standard error\n"
         "  --help      this text\n"
         "\n"
         "The program reads its configuration (QVC), its library and proxy.txt from its own folder\n"
         "and writes its log to the folder Log there.\n"
         "\n"
         "exit codes: 0 ready, 3 no game client or no configuration, 4 the game is running,\n"
         "            2 usage error\n";
}

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  CommandLine line;
  if (args.empty()) {
    error = "no command";
    return std::nullopt;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    if (args.size() > 1) {
      error = "unexpected argument: " + args[1];
      return std::nullopt;
    }
    return line;
  }
  if (args[0] != "status") {
    error = "unknown command: " + args[0];
    return std::nullopt;
  }
  line.command = CommandLine::Command::kStatus;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      line.command = CommandLine::Command::kHelp;
    } else if (arg == "--json") {
      line.json = true;
    } else if (arg == "--verbose") {
      line.verbose = true;
    } else if (arg == "--game" || arg.rfind("--game=", 0) == 0) {
      std::string value;
      if (arg == "--game") {
        if (i + 1 >= args.size()) {
          error = "--game needs a folder";
          return std::nullopt;
        }
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      if (value.empty()) {
        error = "--game needs a folder";
        return std::nullopt;
      }
      line.game = value;
    } else {
      error = (arg.rfind("-", 0) == 0 ? "unknown option: " : "unexpected argument: ") + arg;
      return std::nullopt;
    }
  }
  return line;
}

}  // namespace Arvendel::Cli
