/*
 * Runs one switch or repair from start to finish: it detects the client, lets App::Application do
 * the work, turns the result into a SwitchReport, prints that and returns the exit code. RunSwitch
 * drives the sequence, and the helpers before it fill the report, one for a result that never
 * attempted its switch and one for a result that did. The order matters: detection supplies the
 * branch a repair uses, and the report is written after the application and its printer are gone.
 */
#include "switchcommand.h"

#include <algorithm>
#include <memory>
#include <ostream>
#include <system_error>

#include "arvendel/app/application.h"
#include "arvendel/app/stringtable.h"
#include "cancelrequests.h"
#include "port/process.h"
#include "quoveralib/gamelock.h"
#include "statusreport.h"
#include "switchprinter.h"
#include "switchreport.h"

namespace Arvendel::Cli {
namespace {

// Why branchId is not offered, for people.
std::string NotOfferedText(const App::Status& status, const Quovera::ConfigurationManager& configuration,
                           const std::string& branchId) {
  const std::string& installed = status.branch.Id;
  if (branchId == installed) return "already on " + installed;
  // An id the dynamic configuration does not know gets the list of possible targets, such as "no
  // branch x; the installed client (a) can switch to b, c". A known id that this client cannot
  // reach gets the shorter sentence at the end.
  if (configuration.Dynamic().VersionSwitch.count(branchId) == 0) {
    std::string targets;
    for (const Quovera::BranchInfo& target : status.targets) targets += (targets.empty() ? "" : ", ") + target.Id;
    return "no branch " + branchId + "; the installed client (" + installed + ") can switch to " +
           (targets.empty() ? "none" : targets);
  }
  return "the installed client (" + installed + ") cannot switch to it";
}

// kProblems and kFailed leave the switch for the shared return, so a value outside the enumerators
// is reported as a failure too.
SwitchOutcome SwitchOutcomeOf(App::Outcome outcome) {
  switch (outcome) {
    case App::Outcome::kSucceeded:
      return SwitchOutcome::kSwitched;
    case App::Outcome::kNoClient:
      return SwitchOutcome::kNoClient;
    case App::Outcome::kGameRunning:
      return SwitchOutcome::kGameRunning;
    case App::Outcome::kNotOffered:
      return SwitchOutcome::kNotOffered;
    case App::Outcome::kUnavailable:
      return SwitchOutcome::kUnavailable;
    case App::Outcome::kCancelled:
      return SwitchOutcome::kCancelled;
    case App::Outcome::kBusy:
      return SwitchOutcome::kBusy;
    case App::Outcome::kProblems:
    case App::Outcome::kFailed:
      break;
  }
  return SwitchOutcome::kFailed;
}

// The report of an operation that stopped before its switch.
void DescribeRefusal(SwitchReport& report, const App::OperationResult& result, const App::Status& status,
                     App::Application& app) {
  switch (result.outcome) {
    case App::Outcome::kNoClient:
      report.detail = NoClientDetail(status, app.Configuration());
      return;
    case App::Outcome::kGameRunning:
      report.detail = LoadText(IDS_GAME_RUNNING);
      return;
    case App::Outcome::kNotOffered:
      report.detail = NotOfferedText(status, app.Configuration(), result.branchId);
      return;
    case App::Outcome::kCancelled:
      report.detail = "cancelled before the switch started";
      return;
    // Other outcomes have no fixed text here and take the result's own error, with a prefix when
    // the check was the cause.
    default:
      break;
  }
  // The game's lock, or the check before a repair.
  report.detail = result.cause == App::FailureCause::kCheckFailed ? "the game could not be checked: " + result.error
                                                                 : result.error;
}

// The report of an operation that reached its switch.
void DescribeSwitch(SwitchReport& report, const App::OperationResult& result, TerminalDiagnostics& diagnostics) {
  if (report.outcome == SwitchOutcome::kUnavailable) report.detail = result.branchProblem.text;
  // Warnings are copied whatever the outcome, so a successful switch can list them too; errors and
  // failed files are copied for a failure only.
  report.warnings = diagnostics.Warnings();
  if (report.outcome == SwitchOutcome::kFailed) {
    report.errors = diagnostics.Errors();
    report.failedFiles = result.failedFiles;
  }
  // The details are assigned in order of weight: the half-installed text comes last and replaces
  // the unavailable or busy text when both apply.
  if (report.outcome == SwitchOutcome::kBusy) report.detail = Quovera::kGameBusyText;
  // A switch that ended after its first change to the game: half of it may be in.
  if (result.halfInstalled) report.detail = HalfInstalledText(*result.halfInstalled);
}

}  // namespace

int RunSwitch(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& diagnostics,
              port::TerminationSignals& signals) {
  // The handler captures its own shared_ptr, so the holder stays valid even if the handler
  // outlives this call. The application is a local, so the holder has to be emptied before it is
  // destroyed.
  const auto running = std::make_shared<RunningApplication>();
  CancelOnTermination(signals, err, [running] { running->Cancel(); });
  const bool repair = command.command == CommandLine::Command::kRepair;
  SwitchReport report;
  {
    // Declared before the application, which keeps its address as observer: locals are destroyed
    // in reverse order, so the printer outlives the application.
    SwitchPrinter printer(out, display);
    App::Application app(nullptr, &printer, App::InlineExecutor());
    running->Set(&app);
    // A termination request from here on cancels the operation, also before it begins.
    app.Expect();
    app.Start();
    // As the window program starts: from its own folder first, then from the one given.
    App::Status status = app.Detect(programFolder);
    // With --game the second detection replaces the status of the first, so everything below
    // describes the folder given on the command line.
    if (command.game) status = app.Detect(*command.game);

    // A repair takes its branch from the detected status, so this has to follow both detections.
    const std::string branchId = repair ? status.branch.Id : command.branchId;
    if (repair) {
      printer.SetTargetName(status.branch.Name);
    } else if (const auto target = app.Configuration().Dynamic().VersionSwitch.find(branchId);
               target != app.Configuration().Dynamic().VersionSwitch.end()) {
      printer.SetTargetName(target->second.Name);
    }
    // Drops the errors and warnings logged during start and detection, so the report lists only
    // what the operation itself logs.
    diagnostics.ClearErrors();
    const App::OperationResult result = repair ? app.Repair() : app.Switch(branchId);
    // The first switch record already ends the check's view; this covers an operation that stopped
    // after its check and delivered no such record.
    printer.EndCheck();
    report.repair = repair;
    report.branchId = branchId;
    report.outcome = SwitchOutcomeOf(result.outcome);
    // The flag decides here, not the outcome, because an outcome such as kCancelled can come from
    // either side of the switch's start, and the refusal text says that nothing had started.
    if (result.switchAttempted) {
      DescribeSwitch(report, result, diagnostics);
    } else {
      DescribeRefusal(report, result, status, app);
    }
    // A launcher that does not start leaves the outcome at kSwitched; the failure is kept in a
    // field of its own, which changes the exit code.
    if (report.outcome == SwitchOutcome::kSwitched && command.launch) {
      const App::LaunchResult launch = app.Launch();
      if (!launch.started) {
        // The ": " keeps this text non-empty even without a launcher name or message, and a
        // non-empty launchFailure is what marks the launch as failed later on.
        report.launchFailure =
            launch.launcher + ": " + std::error_code(launch.error, std::generic_category()).message();
      }
    }
    // Must come before the closing brace, which destroys the application; a termination request
    // after that would otherwise use a dangling pointer.
    running->Set(nullptr);
  }
  out << (command.json ? SwitchJson(report) : SwitchText(report)) << std::flush;
  // SwitchText leaves launchFailure out, so in text mode this line is the one place where the user
  // reads why.
  if (!report.launchFailure.empty()) {
    err << "arvendel-cli: switched, but the launcher could not be started: " << report.launchFailure << "\n"
        << std::flush;
  }
  return SwitchExitCode(report);
}

}  // namespace Arvendel::Cli
