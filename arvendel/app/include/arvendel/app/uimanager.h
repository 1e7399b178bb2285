// The controller: owns the engine facade, the hidden owner window and the three view
// models; decides where the game lives, asks the engine what is installed, refuses to
// work while the game runs, starts switches and shows their results.
//
// Threads: Init, RefreshState, the confirm button and every Refresh run on the UI
// thread (the thread that made the controller); RefreshState waits there for the
// detection, which runs as a task. StartSwitch runs on a task thread of its own.
//
// Closing the program during a switch: the front end calls CancelSwitch, keeps handling
// its events (the progress window shows "正在取消...") until IsSwitching is false, then
// destroys the controller. The destructor itself cancels and waits for a switch that still
// runs; from its start on, progress notifications are dropped.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "arvendel/app/backgroundtasks.h"
#include "arvendel/app/basewindow.h"
#include "arvendel/app/detection.h"
#include "arvendel/app/edition.h"
#include "arvendel/app/viewfactory.h"
#include "arvendel/app/viewmodel/arvendelviewmodel.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvmanagement.h"

namespace Arvendel {

class UIManager {
 public:
  // configuration: the one the engine reads; null for ConfigurationManager::Instance(),
  // which is first asked for in Init, after the working directory is set.
  explicit UIManager(ViewFactory& factory, Quovera::ConfigurationManager* configuration = nullptr);
  ~UIManager();
  UIManager(const UIManager&) = delete;
  UIManager& operator=(const UIManager&) = delete;

  // Makes programFolder the working directory (the configuration and the library are
  // found there), starts the engine, creates the windows, shows the main window and runs
  // the first detection from programFolder.
  void Init(const std::string& programFolder);
  void CreateViews();
  // The view model of a window ("main_view", "progress_view", "alert_view"), or null.
  std::shared_ptr<ViewModel::ArvendelViewModel> GetViewModel(const std::string& name) const;

  // Detects the game from path (wide), or from the folder already known when path is
  // nullopt; refreshes every window and warns when the game runs. True when a client was
  // found.
  bool RefreshState(const std::optional<std::wstring>& path);
  // Switches to the VersionSwitch entry branchId (on a task thread).
  void StartSwitch(std::string branchId);
  // Repairs the game from what VerifyGame measured: a switch to the installed branch
  // through the progress window and the alert, as StartSwitch does.
  void StartRepair(const Quovera::VerifyResult& measured);
  // Starts StartSwitch(branchId) as a task whose failure is logged.
  void StartSwitchTask(std::string branchId);
  // Checks the detected game against its installed feature list (see
  // QVManagement::VerifyInstall); runs on the calling thread.
  Quovera::EngineResult<Quovera::VerifyResult> VerifyGame(std::stop_token token,
                                                          const Quovera::VerifyProgressCallback& progress);
  // Starts StartRepair(measured) as a task whose failure is logged.
  void StartRepairTask(Quovera::VerifyResult measured);
  // Cancels the switch that runs or is starting (the progress window's cancel button).
  void CancelSwitch();
  // Whether a switch task has been started and has not ended.
  bool IsSwitching() const { return m_switchTasks.load() > 0; }
  // Whether the controller is being destroyed: notifications are dropped.
  bool TearingDown() const { return m_tearingDown.load(); }
  // The id of a process running the executable at path (wide), 0 when none.
  uint32_t IsProcessRunning(const std::wstring& path) const;
  void ShowGameRunning();
  void ShowCancelled();
  // Starts the game's launcher; nothing waits for it. False when it could not be
  // started (LaunchFailure says why).
  bool LaunchGame();
  // Why the latest LaunchGame could not start the launcher: its path and the system's
  // reason; empty when it started (or none was tried).
  const std::string& LaunchFailure() const { return m_launchFailure; }
  bool IsInternalEdition() const;

  Quovera::QVManagement& Engine() { return m_engine; }
  AppState State() const { return m_state.load(); }
  const DetectionReport& LastDetection() const { return m_detection; }
  // Waits until every switch task started so far has ended.
  void WaitForTasks() { m_tasks.WaitAll(); }

  std::shared_ptr<ViewModel::MainViewModel> Main() const;
  std::shared_ptr<ViewModel::ProgressViewModel> Progress() const;
  std::shared_ptr<ViewModel::AlertViewModel> Alert() const;

 private:
  // The detection steps; false with the reason in m_detection when no client was found.
  bool Detect(const std::optional<std::wstring>& path);
  // Whether the game's executable or its launcher runs from the game folder.
  bool GameRuns() const;
  // Whether a switch can write the game folder: its working folder can be made and
  // removed there. Logs one ERROR line when not, and a WARNING when the administrator
  // works on another user's folder.
  bool GameFolderWritable() const;
  // The switch button's steps for target once it is known: refuses while the game runs
  // or the folder cannot be written, shows the progress window and runs engineSwitch
  // (which gets the progress view model and calls the engine), then the alert.
  void SwitchThroughWindows(const Quovera::BranchInfo& target,
                            const std::function<Quovera::EngineResult<>(ViewModel::ProgressViewModel&)>& engineSwitch);
  // Runs body as a switch task whose failure is logged.
  void StartTask(std::function<void()> body);

  Quovera::QVManagement m_engine;  // made first, destroyed last
  ViewFactory& m_factory;
  std::unique_ptr<View::BaseWindow> m_baseWindow;
  // Filled by CreateViews before the windows run; only read afterwards.
  std::map<std::string, std::shared_ptr<ViewModel::ArvendelViewModel>> m_viewModels;
  std::atomic<AppState> m_state{AppState::kInitialising};
  DetectionReport m_detection;
  std::string m_launchFailure;
  std::atomic<int> m_switchTasks{0};
  std::atomic<bool> m_tearingDown{false};
  BackgroundTasks m_tasks;  // joined first when the controller goes
};

}  // namespace Arvendel
