/*
 * Decides from the arguments whether the program ends at once or goes on to its windows. The
 * shared option handler looks first and, when it answers, the result is 0; what it leaves is
 * sorted out by the loop here. Usage goes to out when it was asked for and to err after an error.
 */
#include "commandline.h"

#include <string_view>

#include "vortana/programversion.h"

namespace Arvendel::View {

const char* const kProgramUsage =
    "usage: arvendel [--help] [--version]\n"
    "\n"
    "Moves the installed Vortana client to another release branch. The main window shows\n"
    "the installed branch and version and the branches it can switch to; the progress\n"
    "window follows a switch. The program works from its own folder: libKyrrel.so, QVC,\n"
    "res.zip and proxy.txt are read there and the log goes to Log there. It detects the\n"
    "game from that folder first.\n"
    "\n"
    "It needs a display (DISPLAY or WAYLAND_DISPLAY); QT_QPA_PLATFORM=offscreen draws the\n"
    "windows in memory. Without one it ends with exit code 1: use arvendel-cli, the\n"
    "terminal front end in the same folder.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  --version      the program's version\n"
    "\n"
    "Exit codes: 0 closed, 1 could not start (no display, no skin archive), 2 usage error.\n";

std::optional<int> AnswerCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel")) return 0;
  // Without this return, a start with no arguments would skip the loop and print the help.
  if (argc < 2) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    // Every argument is looked at before the help is printed, so one unknown argument after --help
    // still gives 2.
    if (std::string_view(argv[i]) != "--help") {
      err << "arvendel: unexpected argument '" << argv[i] << "'\n" << kProgramUsage;
      return 2;
    }
  }
  out << kProgramUsage;
  return 0;
}

}  // namespace Arvendel::View
