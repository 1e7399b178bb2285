#include "switchcommand.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>

#include "arvendel/app/uimanager.h"
#include "port/process.h"
#include "port/text.h"
#include "quoveralib/gamelock.h"
#include "quoveralib/installmarker.h"
#include "statusreport.h"
#include "switchreport.h"
#include "verifycommand.h"

namespace Arvendel::Cli {
namespace {

// What the termination requests and the command share.
struct CancelState {
  std::mutex lock;
  bool cancelled = false;
  UIManager* switching = nullptr;  // the controller while its switch may run
  std::stop_source check;          // the check of the game before a repair
};

// The handler keeps the state alive: it may run while the command ends.
void InstallHandler(port::TerminationSignals& signals, std::ostream& err, std::shared_ptr<CancelState> shared) {
  signals.SetHandler([&err, shared](int requests) {
    CancelState& state = *shared;
    if (requests > 1) {
      err << "\narvendel-cli: stopped at once; the game folder may need another switch to be complete\n"
          << std::flush;
      port::EndProcessNow(kExitInterrupted);
    }
    err << "\narvendel-cli: cancelling (press Ctrl-C again to stop at once)\n" << std::flush;
    std::lock_guard lock(state.lock);
    state.cancelled = true;
    state.check.request_stop();
    if (state.switching != nullptr) state.switching->CancelSwitch();
  });
}

bool Offered(UIManager& manager, const std::string& branchId) {
  const std::vector<Quovera::BranchInfo> targets = manager.Engine().GetSwitchBranches();
  return std::any_of(targets.begin(), targets.end(), [&](const Quovera::BranchInfo& b) { return b.Id == branchId; });
}

// The outcome before any switch started, or nullopt when the switch may start.
std::optional<SwitchReport> RefusedBeforeSwitch(UIManager& manager, const TerminalAlertView& alert,
                                                const std::string& branchId, bool repair) {
  SwitchReport report;
  report.repair = repair;
  report.branchId = branchId;
  switch (manager.State()) {
    case AppState::kInitialising:
    case AppState::kNoClient: {
      const StatusReport status = MakeStatusReport(manager, alert);
      report.outcome = SwitchOutcome::kNoClient;
      report.detail = StatusText(status);
      while (!report.detail.empty() && report.detail.back() == '\n') report.detail.pop_back();
      return report;
    }
    case AppState::kGameRunning:
      report.outcome = SwitchOutcome::kGameRunning;
      report.detail = port::WideToAcp(alert.Texts().desc);
      return report;
    case AppState::kReady:
      break;
  }
  if (!repair && !Offered(manager, branchId)) {
    report.outcome = SwitchOutcome::kNotOffered;
    const std::string& installed = manager.Engine().CurrentBranch().Id;
    if (branchId == installed) {
      report.detail = "already on " + installed;
    } else if (manager.Engine().Configuration().Dynamic().VersionSwitch.count(branchId) == 0) {
      std::string targets;
      for (const Quovera::BranchInfo& target : manager.Engine().GetSwitchBranches()) {
        targets += (targets.empty() ? "" : ", ") + target.Id;
      }
      report.detail = "no branch " + branchId + "; the installed client (" + installed + ") can switch to " +
                      (targets.empty() ? "none" : targets);
    } else {
      report.detail = "the installed client (" + installed + ") cannot switch to it";
    }
    return report;
  }
  return std::nullopt;
}

// Each file that did not arrive once, with its object and cause where the engine knows
// them (a file that failed in both passes stands twice in the record).
std::vector<Quovera::FileFailure> FailedFiles(UIManager& manager, const Quovera::SwitchProgress& last) {
  std::vector<Quovera::FileFailure> failures = manager.Engine().LastSwitchFailures();
  if (!failures.empty()) return failures;
  std::set<std::string> seen;
  for (const std::string& path : last.failedFiles) {
    if (seen.insert(path).second) failures.push_back({path, "", ""});
  }
  return failures;
}

}  // namespace

int RunSwitch(const CommandLine& command, const std::string& programFolder, ProgressDisplay display,
              std::ostream& out, std::ostream& err, TerminalDiagnostics& diagnostics,
              port::TerminationSignals& signals) {
  TerminalViewFactory factory(out, display);
  const auto shared = std::make_shared<CancelState>();
  CancelState& state = *shared;
  InstallHandler(signals, err, shared);
  SwitchReport report;
  {
    UIManager manager(factory);
    manager.Init(programFolder);
    if (command.game) manager.RefreshState(port::AcpToWide(*command.game));

    const bool repair = command.command == CommandLine::Command::kRepair;
    const std::string branchId = repair ? manager.Engine().CurrentBranch().Id : command.branchId;
    std::optional<SwitchReport> refused = RefusedBeforeSwitch(manager, *factory.Alert(), branchId, repair);
    // A repair installs what differs from the measured state of the game; the game stays
    // locked from its check to the end of its switch.
    VerifyReport check;
    std::shared_ptr<Quovera::GameLock> repairLock;
    if (!refused && repair) {
      std::string why;
      repairLock = manager.Engine().LockGame(why);
      if (!repairLock) {
        const SwitchOutcome outcome = why == Quovera::kGameBusyText ? SwitchOutcome::kBusy : SwitchOutcome::kFailed;
        refused = SwitchReport{outcome, branchId, why, {}, {}, true, {}, {}};
      }
    }
    if (!refused && repair) {
      check = CheckDetectedGame(manager, display, out, state.check.get_token());
      if (check.outcome == VerifyOutcome::kFailed) {
        refused = SwitchReport{
            SwitchOutcome::kFailed, branchId, "the game could not be checked: " + check.detail, {}, {}, true, {}, {}};
      }
    }
    {
      std::lock_guard lock(state.lock);
      if (!refused && state.cancelled) {
        refused = SwitchReport{
            SwitchOutcome::kCancelled, branchId, "cancelled before the switch started", {}, {}, repair, {}, {}};
      }
      if (!refused) {
        state.switching = &manager;
        factory.Alert()->ClearTexts();
        diagnostics.ClearErrors();
        if (repair) {
          manager.StartRepairTask(std::move(check.result));
        } else {
          // The switch button, with the branch selected.
          manager.Main()->OnSwitch(port::AcpToWide(command.branchId));
        }
      }
    }
    if (refused) {
      report = *refused;
    } else {
      manager.WaitForTasks();
      report.repair = repair;
      report.branchId = branchId;
      report.outcome = OutcomeOfAlert(factory.Alert()->Texts());
      // A switch that ends after a cancellation request is cancelled whatever its result
      // (the window shows the failure alert when a stage was cut short).
      if (factory.Progress()->LastRecord().stage == Quovera::StageNumber(Quovera::SwitchStage::kCancelled)) {
        report.outcome = SwitchOutcome::kCancelled;
      }
      if (report.outcome == SwitchOutcome::kUnavailable) {
        report.detail = manager.Engine().Configuration().BranchProblem().text;
      }
      report.warnings = diagnostics.Warnings();
      if (report.outcome == SwitchOutcome::kFailed) {
        report.errors = diagnostics.Errors();
        report.failedFiles = FailedFiles(manager, factory.Progress()->LastRecord());
      }
      if (report.outcome == SwitchOutcome::kBusy) report.detail = Quovera::kGameBusyText;
      // A switch that ended after its first change to the game: half of it may be in.
      if (report.outcome == SwitchOutcome::kFailed || report.outcome == SwitchOutcome::kCancelled) {
        if (const auto marker = Quovera::ReadInstallMarker(manager.Engine().GamePath())) {
          report.detail = HalfInstalledText(*marker);
        }
      }
      if (report.outcome == SwitchOutcome::kSwitched && command.launch) {
        manager.Alert()->OnConfirm();
        report.launchFailure = manager.LaunchFailure();
      }
    }
    std::lock_guard lock(state.lock);
    state.switching = nullptr;
  }
  out << (command.json ? SwitchJson(report) : SwitchText(report)) << std::flush;
  if (!report.launchFailure.empty()) {
    err << "arvendel-cli: switched, but the launcher could not be started: " << report.launchFailure << "\n"
        << std::flush;
  }
  return SwitchExitCode(report);
}

}  // namespace Arvendel::Cli
