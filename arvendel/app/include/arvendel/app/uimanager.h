// The controller of the window program: the adapter from the application API to the
// window layer. It owns the application, the hidden owner window and the three view
// models; it detects the game, refuses to work while the game runs, starts switches, and
// is the one place that turns detections, progress records and outcomes into the
// windows' texts, alert modes and states.
//
// Threads: Init, RefreshState, the confirm button and every Refresh run on the UI
// thread (the thread that made the controller); RefreshState waits there for the
// detection, which runs as a task. StartSwitch runs on a task thread of its own. The
// application's notifications (progress, the end of a switch) arrive on the front end's
// UI executor.
//
// Closing the program during a switch: the front end calls CancelSwitch, keeps handling
// its events (the progress window shows "正在取消...") until IsSwitching is false, then
// destroys the controller. The destructor itself cancels and waits for a switch that still
// runs; from its start on, notifications are dropped.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "arvendel/app/application.h"
#include "arvendel/app/backgroundtasks.h"
#include "arvendel/app/basewindow.h"
#include "arvendel/app/detection.h"
#include "arvendel/app/edition.h"
#include "arvendel/app/viewfactory.h"
#include "arvendel/app/viewmodel/arvendelviewmodel.h"
#include "quoveralib/configurationmanager.h"

namespace Arvendel {

class UIManager : private App::Observer {
 public:
  // configuration: the one the engine reads; null for ConfigurationManager::Instance(),
  // which is first asked for in Init, after the working directory is set.
  explicit UIManager(ViewFactory& factory, Quovera::ConfigurationManager* configuration = nullptr);
  ~UIManager() override;
  UIManager(const UIManager&) = delete;
  UIManager& operator=(const UIManager&) = delete;

  // Makes programFolder the working directory (the configuration and the library are
  // found there), starts the application, creates the windows, shows the main window and
  // runs the first detection from programFolder.
  void Init(const std::string& programFolder);
  void CreateViews();
  // The view model of a window ("main_view", "progress_view", "alert_view"), or null.
  std::shared_ptr<ViewModel::ArvendelViewModel> GetViewModel(const std::string& name) const;

  // Detects the game from path (UTF-8), or from the folder already known when path is
  // nullopt; refreshes every window and warns when the game runs. True when a client was
  // found.
  bool RefreshState(const std::optional<std::string>& path);
  // Switches to the branch branchId (on a task thread); how it ends shows in the windows.
  void StartSwitch(std::string branchId);
  // Starts StartSwitch(branchId) as a task.
  void StartSwitchTask(std::string branchId);
  // Cancels the switch that runs or is starting (the progress window's cancel button).
  void CancelSwitch();
  // Whether a switch task has been started and has not ended.
  bool IsSwitching() const { return m_switchTasks.load() > 0; }
  // Whether the controller is being destroyed: notifications are dropped.
  bool TearingDown() const { return m_tearingDown.load(); }
  void ShowGameRunning();
  void ShowCancelled();
  // Starts the game's launcher; nothing waits for it. False when it could not be started.
  bool LaunchGame();
  bool IsInternalEdition() const;

  // What the latest detection found (state kInitialising before the first one).
  const App::Status& LastStatus() const { return m_app.LastStatus(); }
  AppState State() const { return LastStatus().state; }
  // Waits until every switch task started so far has ended.
  void WaitForTasks() { m_tasks.WaitAll(); }

  std::shared_ptr<ViewModel::MainViewModel> Main() const { return m_main; }
  std::shared_ptr<ViewModel::ProgressViewModel> Progress() const { return m_progress; }
  std::shared_ptr<ViewModel::AlertViewModel> Alert() const { return m_alert; }

  // A progress record of the running switch: the progress window's text and percentage,
  // and at its final record the result alert (once). On the UI executor.
  void OnSwitchProgress(App::Operation operation, const Quovera::SwitchProgress& progress) override;

 private:
  // The switch got past its refusals: the progress window replaces the main window.
  void OnSwitchStarting(App::Operation operation, const Quovera::BranchInfo& target) override;
  // How a switch ended, where its progress records have not shown it.
  void OnResult(const App::OperationResult& result) override;
  // Hides the progress window (when the switch showed it) and shows the failure alert
  // with desc1 in place of the general advice.
  void ShowFailedWith(const std::string& desc1, bool infoTitle, bool progressShown);

  ViewFactory& m_factory;
  // Set false when the controller goes: notifications still queued for it are dropped.
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
  App::Application m_app;  // made first, destroyed last
  std::unique_ptr<View::BaseWindow> m_baseWindow;
  // Made by CreateViews before the windows run; only read afterwards.
  std::shared_ptr<ViewModel::MainViewModel> m_main;
  std::shared_ptr<ViewModel::ProgressViewModel> m_progress;
  std::shared_ptr<ViewModel::AlertViewModel> m_alert;
  // Whether the running switch has shown the progress window.
  std::atomic<bool> m_progressShown{false};
  std::atomic<int> m_switchTasks{0};
  std::atomic<bool> m_tearingDown{false};
  BackgroundTasks m_tasks;  // joined first when the controller goes
};

}  // namespace Arvendel
