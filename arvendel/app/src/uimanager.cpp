#include "arvendel/app/uimanager.h"

#include <tbb/task_group.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "arvendel/app/onswitchprogress.h"
#include "gamechecks.h"
#include "port/file.h"
#include "port/process.h"
#include "port/text.h"
#include "quoveralib/gamelock.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/stringtable.h"

namespace Arvendel {
namespace {

Quovera::QVLog& Log() { return Quovera::QVLog::Instance(); }

}  // namespace

UIManager::UIManager(ViewFactory& factory, Quovera::ConfigurationManager* configuration)
    : m_engine(configuration), m_factory(factory) {
  TraceCreated("UIManager");
}

UIManager::~UIManager() {
  TraceDestroyed("UIManager");
  m_tearingDown = true;
  if (IsSwitching()) m_engine.CancelSwitch();
  m_tasks.WaitAll();
  m_viewModels.clear();
  m_baseWindow.reset();
}

void UIManager::Init(const std::string& programFolder) {
  if (!port::SetCurrentDirectory(programFolder.c_str())) {
    Log().Error("[UIManager::Init] Cannot make the program folder the working directory: " + programFolder);
  }
  m_engine.Init();
  CreateViews();
  Main()->Show(true);
  RefreshState(port::AcpToWide(programFolder));
}

void UIManager::CreateViews() {
  m_baseWindow = m_factory.MakeBaseWindow();
  m_baseWindow->Create();
  const std::shared_ptr<ViewModel::ArvendelViewModel> viewModels[] = {
      m_factory.MakeMainViewModel(), m_factory.MakeProgressViewModel(), m_factory.MakeAlertViewModel()};
  for (const std::shared_ptr<ViewModel::ArvendelViewModel>& viewModel : viewModels) {
    m_viewModels[viewModel->GetName()] = viewModel;
    viewModel->SetManager(this);
    viewModel->Create(*m_baseWindow);
  }
}

std::shared_ptr<ViewModel::ArvendelViewModel> UIManager::GetViewModel(const std::string& name) const {
  const auto found = m_viewModels.find(name);
  return found != m_viewModels.end() ? found->second : nullptr;
}

std::shared_ptr<ViewModel::MainViewModel> UIManager::Main() const {
  return std::static_pointer_cast<ViewModel::MainViewModel>(GetViewModel(ViewModel::MainViewModel::kName));
}

std::shared_ptr<ViewModel::ProgressViewModel> UIManager::Progress() const {
  return std::static_pointer_cast<ViewModel::ProgressViewModel>(GetViewModel(ViewModel::ProgressViewModel::kName));
}

std::shared_ptr<ViewModel::AlertViewModel> UIManager::Alert() const {
  return std::static_pointer_cast<ViewModel::AlertViewModel>(GetViewModel(ViewModel::AlertViewModel::kName));
}

bool UIManager::RefreshState(const std::optional<std::wstring>& path) {
  bool found = false;
  tbb::task_group detection;
  detection.run([&] { found = Detect(path); });
  detection.wait();
  for (const auto& [name, viewModel] : m_viewModels) viewModel->Refresh(found);
  m_state = found ? AppState::kReady : AppState::kNoClient;
  if (found && GameRuns()) {
    m_state = AppState::kGameRunning;
    ShowGameRunning();
  }
  return found;
}

bool UIManager::Detect(const std::optional<std::wstring>& path) {
  m_detection = DetectionReport();
  try {
    m_detection.candidate = path ? port::WideToAcp(*path) : m_engine.GamePath();
  } catch (const std::exception& exception) {
    Log().Error(std::string("[UIManager::RefreshState] Detection failed: ") + exception.what());
    m_detection.stop = StopWithConfiguration(m_engine, DetectionStop::kFailed);
    return false;
  }
  m_detection = DetectGame(m_engine, m_detection.candidate, "UIManager::RefreshState");
  return m_detection.stop == DetectionStop::kNone;
}

bool UIManager::GameRuns() const {
  const std::string& game = m_engine.GamePath();
  const uint32_t executable = IsProcessRunning(port::AcpToWide(game + "\\" + m_engine.Configuration().Static().GameName));
  const uint32_t launcher = IsProcessRunning(port::AcpToWide(game + kLauncherBackslashed));
  return executable != 0 || launcher != 0;
}

uint32_t UIManager::IsProcessRunning(const std::wstring& path) const {
  return port::FindProcessByExecutable(port::WideToAcp(path).c_str());
}

void UIManager::StartSwitch(std::string branchId) {
  const auto& branches = m_engine.Configuration().Dynamic().VersionSwitch;
  const auto target = branches.find(branchId);
  if (target == branches.end()) {
    // A cancel from here on would belong to this switch; none follows.
    m_engine.ExpectSwitch(false);
    if (GameRuns()) {
      ShowGameRunning();
      return;
    }
    Log().Error("[UIManager::StartSwitch] Switch to an invalid branch: " + branchId);
    return;
  }
  SwitchThroughWindows(target->second, [this, &target](ViewModel::ProgressViewModel& progress) {
    return m_engine.SwitchTo(target->second, &OnSwitchProgress, &progress, [](void*) {}, this);
  });
}

void UIManager::StartRepair(const Quovera::VerifyResult& measured) {
  SwitchThroughWindows(m_engine.CurrentBranch(), [this, &measured](ViewModel::ProgressViewModel& progress) {
    return m_engine.RepairTo(measured, &OnSwitchProgress, &progress, [](void*) {}, this);
  });
}

void UIManager::SwitchThroughWindows(
    const Quovera::BranchInfo& target,
    const std::function<Quovera::EngineResult<>(ViewModel::ProgressViewModel&)>& engineSwitch) {
  // A cancel from here on belongs to this switch; unless SwitchTo takes it over, it is
  // forgotten when the switch does not start.
  m_engine.ExpectSwitch(true);
  bool switchStarted = false;
  struct Expectation {
    Quovera::QVManagement& engine;
    const bool& started;
    ~Expectation() {
      if (!started) engine.ExpectSwitch(false);
    }
  } expectation{m_engine, switchStarted};

  if (GameRuns()) {
    ShowGameRunning();
    return;
  }
  // (A switch that runs already keeps its working folder: SwitchTo refuses the second.)
  if (!m_engine.Switching() && !GameFolderWritable()) {
    Alert()->ShowFailure();
    return;
  }
  const std::shared_ptr<ViewModel::ProgressViewModel> progress = Progress();
  progress->Refresh(true);
  progress->Show(true);
  Main()->Show(false);
  progress->SetTarget(target);
  // A switch that is over without a final record: the windows end it here.
  const auto endWithFailure = [this, &progress] {
    if (TearingDown()) return;
    progress->Show(false);
    Alert()->ShowFailure();
  };
  Quovera::EngineResult<> switched;
  try {
    switchStarted = true;
    switched = engineSwitch(*progress);
  } catch (...) {
    // What the engine does not foresee: the task's continuation logs it.
    endWithFailure();
    throw;
  }
  // A switch that ran has told its end through the progress callback.
  if (switched) return;
  const Quovera::EngineError& error = switched.error();
  if (error.code == Quovera::EngineErrc::kBranchUnavailable) {
    if (TearingDown()) return;
    progress->Show(false);
    Alert()->ShowTexts(Quovera::LoadWideText(Quovera::IDS_SWITCH_FAILED),
                       Quovera::LoadWideText(Quovera::IDS_BRANCH_UNAVAILABLE), true, AlertMode::kAfterFailure);
  } else if (error.code == Quovera::EngineErrc::kGameBusy) {
    // The failure alert, with the cause in place of the general advice.
    if (TearingDown()) return;
    progress->Show(false);
    Alert()->ShowTexts(Quovera::LoadWideText(Quovera::IDS_SWITCH_FAILED), port::AcpToWide(error.message), false,
                       AlertMode::kAfterFailure);
  } else if (error.code == Quovera::EngineErrc::kGameLockFailed ||
             error.code == Quovera::EngineErrc::kPreparationFailed) {
    endWithFailure();
    // Logged as the task logs a switch that ends without a record.
    Log().Error("Std Exception in StartSwitch: " + error.message);
  }
}

void UIManager::StartSwitchTask(std::string branchId) {
  StartTask([this, branchId = std::move(branchId)] { StartSwitch(branchId); });
}

void UIManager::StartRepairTask(Quovera::VerifyResult measured) {
  StartTask([this, measured = std::move(measured)] { StartRepair(measured); });
}

void UIManager::StartTask(std::function<void()> body) {
  m_engine.ExpectSwitch(true);
  ++m_switchTasks;
  m_tasks.Start([this, body = std::move(body)] {
    try {
      body();
    } catch (const Quovera::QVException& exception) {
      Log().Error(std::string("QVException in StartSwitch: ") + exception.what());
    } catch (const std::exception& exception) {
      Log().Error(std::string("Std Exception in StartSwitch: ") + exception.what());
    }
    --m_switchTasks;
  });
}

Quovera::EngineResult<Quovera::VerifyResult> UIManager::VerifyGame(std::stop_token token,
                                                                  const Quovera::VerifyProgressCallback& progress) {
  return m_engine.VerifyInstall(std::move(token), progress);
}

void UIManager::CancelSwitch() { m_engine.CancelSwitch(); }

bool UIManager::GameFolderWritable() const {
  return Arvendel::GameFolderWritable(m_engine.GamePath(), "UIManager::StartSwitch");
}

void UIManager::ShowGameRunning() {
  Alert()->ShowMessage(Quovera::LoadWideText(Quovera::IDS_GAME_RUNNING), AlertMode::kNone);
}

void UIManager::ShowCancelled() {
  Alert()->ShowMessage(Quovera::LoadWideText(Quovera::IDS_SWITCH_CANCELLED), AlertMode::kAfterFailure);
}

bool UIManager::LaunchGame() {
  const std::wstring launcher = port::AcpToWide(m_engine.GamePath() + kLauncher);
  const std::string path = port::WideToAcp(launcher);
  // A missing launcher is told as such also where another program would run it (wine).
  int failure = ENOENT;
  if (!port::PathExists(path.c_str()) || !port::StartDetached(path.c_str(), &failure)) {
    Log().Error("[UIManager::LaunchGame] The launcher could not be started: " + path);
    m_launchFailure = path + ": " + std::error_code(failure, std::generic_category()).message();
    return false;
  }
  m_launchFailure.clear();
  return true;
}

bool UIManager::IsInternalEdition() const { return Arvendel::IsInternalEdition(m_engine.Configuration()); }

}  // namespace Arvendel
