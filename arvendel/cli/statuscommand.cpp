#include "statuscommand.h"

#include <ostream>

#include "arvendel/app/application.h"
#include "arvendel/app/edition.h"
#include "statusreport.h"

namespace Arvendel::Cli {

int RunStatus(const CommandLine& command, const std::string& programFolder, std::ostream& out) {
  StatusReport report;
  {
    App::Application app(nullptr, nullptr, App::InlineExecutor());
    app.Start();
    // As the window program starts: from its own folder first, then from the one given.
    App::Status status = app.Detect(programFolder);
    if (command.game) status = app.Detect(*command.game);
    report = MakeStatusReport(status, IsInternalEdition(app.Configuration()));
  }
  out << (command.json ? StatusJson(report) : StatusText(report)) << std::flush;
  return StatusExitCode(report);
}

}  // namespace Arvendel::Cli
