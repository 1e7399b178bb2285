/*
 * Starts a controller on terminal views, lets it detect the game, and prints a snapshot of the
 * result. Init has to run before RefreshState, and the report is made while the manager and its
 * alert still live.
 */
#include "statuscommand.h"

#include <ostream>

#include "arvendel/app/uimanager.h"
#include "port/text.h"
#include "statusreport.h"
#include "terminalviews.h"

namespace Arvendel::Cli {

int RunStatus(const CommandLine& command, const std::string& programFolder, std::ostream& out) {
  TerminalViewFactory factory(out);
  UIManager manager(factory);
  manager.Init(programFolder);
  if (command.game) manager.RefreshState(port::AcpToWide(*command.game));
  const StatusReport report = MakeStatusReport(manager, *factory.Alert());
  out << (command.json ? StatusJson(report) : StatusText(report)) << std::flush;
  return StatusExitCode(report);
}

}  // namespace Arvendel::Cli
