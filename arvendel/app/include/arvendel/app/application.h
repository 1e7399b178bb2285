// The application API every front end works through: detect the game, switch, verify,
// repair, cancel and launch, each returning a value; progress, stage changes and results
// reach the front end through one observer, called on the executor the front end gives
// (the window program's UI-thread dispatcher, a terminal's own thread).
//
// Threads: Detect, Switch, Verify, Repair and Launch run on the calling thread, one at a
// time (the front end does not detect during an operation). Cancel may be called from any
// thread at any time: it stops the running operation, or the next one when an operation
// has been announced with Expect and not yet begun.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "arvendel/app/applicationtypes.h"
#include "arvendel/app/executor.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvmanagement.h"

namespace Arvendel::App {

class Observer {
 public:
  virtual ~Observer() = default;
  // A switch or repair got past its refusals and is about to change the game towards
  // target; its stages follow. A front end shows its progress from here on.
  virtual void OnSwitchStarting(Operation /*operation*/, const Quovera::BranchInfo& /*target*/) {}
  // A switch or repair reached stage: each stage once, in increasing order (a stage the
  // engine passed between two records is not told).
  virtual void OnStage(Operation /*operation*/, Quovera::SwitchStage /*stage*/) {}
  // A progress record of a switch or repair.
  virtual void OnSwitchProgress(Operation /*operation*/, const Quovera::SwitchProgress& /*progress*/) {}
  // A progress record of the check of a verify or repair.
  virtual void OnVerifyProgress(Operation /*operation*/, const Quovera::VerifyProgress& /*progress*/) {}
  // The operation is over; nothing of it follows.
  virtual void OnResult(const OperationResult& /*result*/) {}
};

struct SwitchRequestOptions {
  // Engine settings of the switch (tests and benchmarks).
  std::optional<Quovera::SwitchOptions> engine;
};

// How the application's log lines begin: the window program's controller names its own
// operations there.
struct LogNames {
  std::string detect = "Application::Detect";  // "[<detect>] ..." of a detection
  std::string switching = "Application::Switch";
  std::string launch = "Application::Launch";
  // The line of a switch that could not be prepared: this text, then the exception's
  // message; for the engine's own exceptions and for every other one.
  std::string engineFailure = "[Application::Switch] The switch could not be prepared: ";
  std::string otherFailure = "[Application::Switch] The switch could not be prepared: ";
};

class Application {
 public:
  // configuration: what the engine reads (null: ConfigurationManager::Instance()); it
  // must outlive the application. observer (may be null) and executor outlive it too.
  Application(Quovera::ConfigurationManager* configuration, Observer* observer, Executor executor,
              LogNames logNames = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Loads the configuration (logs when a part is missing). Once, before the rest.
  void Start();
  // Detects the game from folder, or from the folder detected last when nullopt.
  Status Detect(const std::optional<std::string>& folder);
  // The status of the last detection.
  const Status& LastStatus() const { return m_status; }

  // Switches the detected game to the target branchId.
  OperationResult Switch(const std::string& branchId, const SwitchRequestOptions& options = {});
  // Checks the detected game against its installed feature list.
  OperationResult Verify();
  // Checks the game, then brings what differs back to the installed branch; the game
  // stays locked from the check to the end of its switch.
  OperationResult Repair(const SwitchRequestOptions& options = {});
  // Says that an operation follows (the front end hands it to another thread): a Cancel
  // from now on stops it, even before it begins.
  void Expect();
  // Stops the running (or the expected) operation; it ends with outcome kCancelled.
  // False when there was none to stop.
  bool Cancel();
  // Starts the detected game's launcher; nothing waits for it.
  LaunchResult Launch();

  // Removes the downloads kept in the detected game's working folder for the next switch
  // (a game that runs or whose branch is no longer offered keeps them too).
  CleanResult Clean();

  // The configuration the engine reads (the edition, the branches' entries).
  const Quovera::ConfigurationManager& Configuration() const { return m_engine.Configuration(); }

 private:
  enum class Phase { kIdle, kExpected, kChecking, kSwitching };

  // Marks the operation begun (unless Expect did); false when a cancel came first.
  void Begin();
  // Moves the begun operation to phase; false when it was cancelled before.
  bool Enter(Phase phase);
  // The outcome when no operation may start on the detected game, or nullopt.
  std::optional<OperationResult> Refused(Operation operation, const std::string& branchId, bool running,
                                         bool offered) const;
  // Refuses while the game runs or its folder cannot be written, then runs engineSwitch
  // with the observer attached; the outcome from how it ended.
  OperationResult RunSwitch(OperationResult result, const Quovera::BranchInfo& target,
                            const SwitchRequestOptions& options,
                            const std::function<Quovera::EngineResult<>(Quovera::ProgressCallback)>& engineSwitch);
  // The check of the game: its outcome, and what it measured in result.check.
  OperationResult& Check(OperationResult& result);
  void Post(std::function<void(Observer&)> call);
  // Ends the operation: the observer gets result, then the caller.
  OperationResult Finish(OperationResult result);

  Quovera::QVManagement m_engine;
  Observer* m_observer;
  Executor m_executor;
  LogNames m_logNames;
  Status m_status;

  std::mutex m_phaseLock;  // guards the three below
  Phase m_phase = Phase::kIdle;
  bool m_cancelled = false;  // since the operation was expected or begun
  std::stop_source m_check;  // of the running check
};

}  // namespace Arvendel::App
