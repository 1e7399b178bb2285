#include "cleancommand.h"

#include <ostream>

#include "arvendel/app/uimanager.h"
#include "jsontext.h"
#include "port/text.h"
#include "quoveralib/gamelock.h"
#include "statusreport.h"
#include "terminalviews.h"

namespace Arvendel::Cli {
namespace {

struct CleanReport {
  const char* outcome = "failed";
  int exitCode = kExitFailure;
  std::string detail;
  Quovera::KeptDownloads removed;
};

std::string CleanText(const CleanReport& report) {
  std::string text = std::string("outcome: ") + report.outcome + "\n";
  if (report.exitCode == kExitReady) text += "removed: " + KeptText(report.removed) + "\n";
  if (!report.detail.empty()) text += "detail: " + report.detail + "\n";
  return text;
}

std::string CleanJson(const CleanReport& report) {
  return std::string("{\"outcome\":") + JsonString(report.outcome) + ",\"exitCode\":" +
         std::to_string(report.exitCode) + ",\"detail\":" + JsonString(report.detail) + ",\"removed\":{\"files\":" +
         std::to_string(report.removed.files) + ",\"bytes\":" + std::to_string(report.removed.bytes) + "}}\n";
}

}  // namespace

int RunClean(const CommandLine& command, const std::string& programFolder, std::ostream& out) {
  TerminalViewFactory factory(out);
  CleanReport report;
  {
    UIManager manager(factory);
    manager.Init(programFolder);
    if (command.game) manager.RefreshState(port::AcpToWide(*command.game));
    // The game need not be ready: a running game or a branch no longer offered keeps its
    // downloads too, but without a game folder there is nothing to clean.
    if (manager.Engine().GamePath().empty() || manager.State() == AppState::kNoClient ||
        manager.State() == AppState::kInitialising) {
      report.outcome = "no-client";
      report.exitCode = kExitNoClient;
      report.detail = StatusText(MakeStatusReport(manager, *factory.Alert()));
      while (!report.detail.empty() && report.detail.back() == '\n') report.detail.pop_back();
    } else if (std::string error; manager.Engine().CleanKeptDownloads(report.removed, error)) {
      report.outcome = "cleaned";
      report.exitCode = kExitReady;
    } else {
      const bool busy = error == Quovera::kGameBusyText;
      report.outcome = busy ? "busy" : "failed";
      report.exitCode = busy ? kExitBusy : kExitFailure;
      report.detail = error;
    }
  }
  out << (command.json ? CleanJson(report) : CleanText(report)) << std::flush;
  return report.exitCode;
}

}  // namespace Arvendel::Cli
