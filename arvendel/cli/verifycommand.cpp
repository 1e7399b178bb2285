#include "verifycommand.h"

#include <memory>
#include <mutex>
#include <ostream>

#include "arvendel/app/application.h"
#include "arvendel/app/edition.h"
#include "port/process.h"
#include "port/text.h"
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
  // The handler may run while the command ends: it reaches the application only through this.
  struct Shared {
    std::mutex lock;
    App::Application* app = nullptr;
  };
  const auto shared = std::make_shared<Shared>();
  signals.SetHandler([&err, shared](int requests) {
    if (requests > 1) {
      err << "\narvendel-cli: stopped at once\n" << std::flush;
      port::EndProcessNow(kExitInterrupted);
    }
    err << "\narvendel-cli: cancelling (press Ctrl-C again to stop at once)\n" << std::flush;
    std::lock_guard lock(shared->lock);
    if (shared->app != nullptr) shared->app->Cancel();
  });
  VerifyReport report;
  {
    // Ends a redrawn progress line before the report.
    VerifyProgressObserver observer(out, display);
    App::Application app(nullptr, &observer, App::InlineExecutor());
    {
      std::lock_guard lock(shared->lock);
      shared->app = &app;
    }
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
      report.detail = StatusText(MakeStatusReport(status, IsInternalEdition(app.Configuration())));
      while (!report.detail.empty() && report.detail.back() == '\n') report.detail.pop_back();
    }
    std::lock_guard lock(shared->lock);
    shared->app = nullptr;
  }
  out << (command.json ? VerifyJson(report) : VerifyText(report)) << std::flush;
  return VerifyExitCode(report.outcome);
}

}  // namespace Arvendel::Cli
