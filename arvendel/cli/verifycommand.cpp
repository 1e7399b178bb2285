#include "verifycommand.h"

#include <memory>
#include <ostream>

#include "port/process.h"
#include "port/text.h"
#include "quoveralib/gamelock.h"
#include "statusreport.h"
#include "verifyprogressview.h"

namespace Arvendel::Cli {

VerifyReport CheckDetectedGame(UIManager& manager, ProgressDisplay display, std::ostream& out, std::stop_token token) {
  VerifyReport report;
  if (manager.State() == AppState::kInitialising || manager.State() == AppState::kNoClient) {
    report.outcome = VerifyOutcome::kNoClient;
    return report;
  }
  VerifyProgressView view(out, display);
  std::string error;
  if (!manager.VerifyGame(token, [&view](const Quovera::VerifyProgress& p) { view.Record(p); }, report.result,
                          error)) {
    report.outcome = error == Quovera::kGameBusyText ? VerifyOutcome::kBusy : VerifyOutcome::kFailed;
    report.detail = error;
    return report;
  }
  report.outcome = OutcomeOfCheck(report.result);
  return report;
}

int RunVerify(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& /*diagnostics*/,
              port::TerminationSignals& signals) {
  TerminalViewFactory factory(out, display);
  const auto stop = std::make_shared<std::stop_source>();
  signals.SetHandler([&err, stop](int requests) {
    if (requests > 1) {
      err << "\narvendel-cli: stopped at once\n" << std::flush;
      port::EndProcessNow(kExitInterrupted);
    }
    err << "\narvendel-cli: cancelling (press Ctrl-C again to stop at once)\n" << std::flush;
    stop->request_stop();
  });
  VerifyReport report;
  {
    UIManager manager(factory);
    manager.Init(programFolder);
    if (command.game) manager.RefreshState(port::AcpToWide(*command.game));
    report = CheckDetectedGame(manager, display, out, stop->get_token());
    if (report.outcome == VerifyOutcome::kNoClient) {
      report.detail = StatusText(MakeStatusReport(manager, *factory.Alert()));
      while (!report.detail.empty() && report.detail.back() == '\n') report.detail.pop_back();
    }
  }
  out << (command.json ? VerifyJson(report) : VerifyText(report)) << std::flush;
  return VerifyExitCode(report.outcome);
}

}  // namespace Arvendel::Cli
