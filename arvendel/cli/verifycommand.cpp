#include "verifycommand.h"

#include <memory>
#include <ostream>

#include "arvendel/app/application.h"
#include "cancelrequests.h"
#include "quoveralib/gamelock.h"
#include "statusreport.h"
#include "verifyprogressview.h"

namespace Arvendel::Cli {

namespace {

// The check's progress records, on the verifier's threads, one call at a time.
class VerifyProgressObserver : public App::Observer {
 public:
  VerifyProgressObserver(std::ostream& out, ProgressDisplay display) : m_view(out, display) {}
  void OnVerifyProgress(App::Operation, const Quovera::VerifyProgress& progress) override { m_view.Record(progress); }

 private:
  VerifyProgressView m_view;
};

VerifyOutcome VerifyOutcomeOf(App::Outcome outcome) {
  switch (outcome) {
    case App::Outcome::kSucceeded:
      return VerifyOutcome::kMatches;
    case App::Outcome::kProblems:
      return VerifyOutcome::kProblems;
    case App::Outcome::kNoClient:
      return VerifyOutcome::kNoClient;
    case App::Outcome::kCancelled:
      return VerifyOutcome::kCancelled;
    case App::Outcome::kBusy:
      return VerifyOutcome::kBusy;
    default:
      return VerifyOutcome::kFailed;
  }
}

}  // namespace

int RunVerify(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& /*diagnostics*/,
              port::TerminationSignals& signals) {
  // A check changes nothing in the game folder: stopping it at once leaves nothing to mend.
  const auto running = std::make_shared<RunningApplication>();
  CancelOnTermination(signals, err, [running] { running->Cancel(); }, "arvendel-cli: stopped at once");
  VerifyReport report;
  {
    // Ends a redrawn progress line before the report.
    VerifyProgressObserver observer(out, display);
    App::Application app(nullptr, &observer, App::InlineExecutor());
    running->Set(&app);
    // A termination request from here on cancels the check, also before it begins.
    app.Expect();
    app.Start();
    // As the window program starts: from its own folder first, then from the one given.
    App::Status status = app.Detect(programFolder);
    if (command.game) status = app.Detect(*command.game);
    const App::OperationResult result = app.Verify();
    report.outcome = VerifyOutcomeOf(result.outcome);
    report.result = result.check;
    if (report.outcome == VerifyOutcome::kFailed || report.outcome == VerifyOutcome::kBusy) report.detail = result.error;
    if (report.outcome == VerifyOutcome::kNoClient) {
      report.detail = NoClientDetail(status, app.Configuration());
    }
    running->Set(nullptr);
  }
  out << (command.json ? VerifyJson(report) : VerifyText(report)) << std::flush;
  return VerifyExitCode(report.outcome);
}

}  // namespace Arvendel::Cli
