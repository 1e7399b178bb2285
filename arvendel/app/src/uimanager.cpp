#include "arvendel/app/uimanager.h"

#include <tbb/task_group.h>

#include <string>

#include "arvendel/app/stringtable.h"
#include "arvendel/app/switchprogressstep.h"
#include "port/file.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"

namespace Arvendel {
namespace {

Quovera::QVLog& Log() { return Quovera::QVLog::Instance(); }

std::string Text(int id) { return std::string(LoadText(id)); }

// The controller's log lines name its own operations.
App::LogNames ControllerLogNames() {
  return {.detect = "UIManager::RefreshState",
          .switching = "UIManager::StartSwitch",
          .launch = "UIManager::LaunchGame",
          .engineFailure = "QVException in StartSwitch: ",
          .otherFailure = "Std Exception in StartSwitch: "};
}

// ui, for as long as alive holds.
App::Executor WhileAlive(App::Executor ui, std::shared_ptr<std::atomic<bool>> alive) {
  return [ui = std::move(ui), alive = std::move(alive)](std::function<void()> task) {
    ui([alive, task = std::move(task)] {
      if (alive->load()) task();
    });
  };
}

}  // namespace

UIManager::UIManager(ViewFactory& factory, Quovera::ConfigurationManager* configuration)
    : m_factory(factory), m_app(configuration, this, WhileAlive(factory.UiExecutor(), m_alive), ControllerLogNames()) {
  TraceCreated("UIManager");
}

UIManager::~UIManager() {
  TraceDestroyed("UIManager");
  m_tearingDown = true;
  if (IsSwitching()) m_app.Cancel();
  m_tasks.WaitAll();
  m_alive->store(false);
  // Each view model with its window, in the order of their names (alert, main,
  // progress); the owner window last.
  m_alert.reset();
  m_main.reset();
  m_progress.reset();
  m_baseWindow.reset();
}

void UIManager::Init(const std::string& programFolder) {
  if (!port::SetCurrentDirectory(programFolder.c_str())) {
    Log().Error("[UIManager::Init] Cannot make the program folder the working directory: " + programFolder);
  }
  m_app.Start();
  CreateViews();
  m_main->Show(true);
  RefreshState(programFolder);
}

void UIManager::CreateViews() {
  m_baseWindow = m_factory.MakeBaseWindow();
  m_baseWindow->Create();
  m_main = m_factory.MakeMainViewModel();
  m_progress = m_factory.MakeProgressViewModel();
  m_alert = m_factory.MakeAlertViewModel();
  const auto attach = [this](ViewModel::ArvendelViewModel& viewModel) {
    viewModel.SetManager(this);
    viewModel.Create(*m_baseWindow);
  };
  attach(*m_main);
  attach(*m_progress);
  attach(*m_alert);
}

std::shared_ptr<ViewModel::ArvendelViewModel> UIManager::GetViewModel(const std::string& name) const {
  if (name == ViewModel::MainViewModel::kName) return m_main;
  if (name == ViewModel::ProgressViewModel::kName) return m_progress;
  if (name == ViewModel::AlertViewModel::kName) return m_alert;
  return nullptr;
}

bool UIManager::RefreshState(const std::optional<std::string>& path) {
  App::Status status;
  tbb::task_group detection;
  detection.run([&] { status = m_app.Detect(path); });
  detection.wait();
  const bool found = status.ClientFound();
  // Every window, in the order of their names: alert, main, progress.
  m_alert->Refresh(found);
  m_main->Refresh(found);
  m_progress->Refresh(found);
  if (status.gameRunning) ShowGameRunning();
  return found;
}

void UIManager::StartSwitch(std::string branchId) { m_app.Switch(branchId); }

void UIManager::StartSwitchTask(std::string branchId) {
  // A cancel from now on stops this switch, also before its task begins it.
  m_app.Expect();
  ++m_switchTasks;
  m_tasks.Start([this, branchId = std::move(branchId)] {
    // The application turns the switch's own failures into its outcome; what escapes
    // that is logged here, and the windows stay as they are.
    try {
      StartSwitch(branchId);
    } catch (const Quovera::QVException& exception) {
      Log().Error(std::string("QVException in StartSwitch: ") + exception.what());
    } catch (const std::exception& exception) {
      Log().Error(std::string("Std Exception in StartSwitch: ") + exception.what());
    }
    --m_switchTasks;
  });
}

void UIManager::CancelSwitch() { m_app.Cancel(); }

void UIManager::OnSwitchStarting(App::Operation, const Quovera::BranchInfo& target) {
  if (TearingDown()) return;
  m_progressShown = true;
  m_progress->Refresh(true);
  m_progress->Show(true);
  m_main->Show(false);
  m_progress->SetTarget(target);
}

void UIManager::OnSwitchProgress(App::Operation, const Quovera::SwitchProgress& progress) {
  Log().Info("Progress: " + std::to_string(progress.stage) + " - " + std::to_string(progress.downloadedFiles.size()) +
             "/" + std::to_string(progress.files.size()) +
             "    Failed files: " + std::to_string(progress.failedFiles.size()));
  // Once the controller is being torn down the windows take nothing more.
  if (TearingDown()) return;
  // The reporter may deliver the final record twice: it ends the switch in the windows
  // once, and nothing after it changes them.
  if (m_progress->FinalRecordApplied()) return;
  const ProgressStep step = StepForProgress(progress);
  if (IsFinalStep(step) && !m_progress->ClaimFinalRecord()) return;
  switch (step.kind) {
    case ProgressStep::Kind::kUpdate:
      m_progress->Update(m_progress->GetTitlePrefix() + Text(step.textId), step.percent);
      break;
    case ProgressStep::Kind::kStatus:
      m_progress->ShowStatus(m_progress->GetTitlePrefix() + Text(step.textId));
      break;
    case ProgressStep::Kind::kFinish:
      m_progress->Finish(step.ok);
      break;
    case ProgressStep::Kind::kCancelled:
      ShowCancelled();
      m_progress->Show(false);
      break;
    case ProgressStep::Kind::kNothing:
      break;
  }
}

void UIManager::OnResult(const App::OperationResult& result) {
  const bool shown = m_progressShown.exchange(false);
  if (TearingDown()) return;
  // Its final progress record has ended the switch in the windows.
  if (shown && m_progress->FinalRecordApplied()) return;
  switch (result.outcome) {
    case App::Outcome::kGameRunning:
      ShowGameRunning();
      return;
    case App::Outcome::kNoClient:
    case App::Outcome::kNotOffered:
      // No window changes.
      Log().Error("[UIManager::StartSwitch] Switch to an invalid branch: " + result.branchId);
      return;
    case App::Outcome::kUnavailable:
      ShowFailedWith(Text(IDS_BRANCH_UNAVAILABLE), true, shown);
      return;
    case App::Outcome::kBusy:
      // The failure alert, with the cause in place of the general advice.
      ShowFailedWith(result.error, false, shown);
      return;
    case App::Outcome::kCancelled:
      // Stopped before it began: nothing was shown.
      if (shown) {
        ShowCancelled();
        m_progress->Show(false);
      }
      return;
    case App::Outcome::kSucceeded:
    case App::Outcome::kProblems:
    case App::Outcome::kFailed:
      // The folder cannot be written, or the switch ended without a final record.
      if (shown) m_progress->Show(false);
      m_alert->ShowFailure();
      return;
  }
}

void UIManager::ShowFailedWith(const std::string& desc1, bool infoTitle, bool progressShown) {
  if (progressShown) m_progress->Show(false);
  m_alert->ShowTexts(Text(IDS_SWITCH_FAILED), desc1, infoTitle, AlertMode::kAfterFailure);
}

void UIManager::ShowGameRunning() { m_alert->ShowMessage(Text(IDS_GAME_RUNNING), AlertMode::kNone); }

void UIManager::ShowCancelled() { m_alert->ShowMessage(Text(IDS_SWITCH_CANCELLED), AlertMode::kAfterFailure); }

bool UIManager::LaunchGame() { return m_app.Launch().started; }

bool UIManager::IsInternalEdition() const { return Arvendel::IsInternalEdition(m_app.Configuration()); }

}  // namespace Arvendel
