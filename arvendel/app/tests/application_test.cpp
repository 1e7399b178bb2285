// The application API over generated demo worlds served by the storage stand-in: what a
// detection reports, how each operation ends, the observer's calls on the front end's
// executor, and cancelling before and during a switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arvendel/app/application.h"
#include "child_program.h"
#include "logcapture.h"
#include "tempfolder.h"
#include "wholefile.h"
#include "worldstandin.h"

namespace Arvendel::App {
namespace {

namespace fs = std::filesystem;
using Quovera::SwitchStage;
using Quovera::test::WorldStandin;

// A front end's executor: tasks wait in a queue until the front end's thread runs them.
class QueueExecutor {
 public:
  Executor Get() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(m_lock);
      m_tasks.push_back(std::move(task));
      m_added.notify_all();
    };
  }
  // Runs what is queued on the calling thread.
  void Drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(m_lock);
        if (m_tasks.empty()) return;
        task = std::move(m_tasks.front());
        m_tasks.pop_front();
      }
      task();
    }
  }
  // Runs queued tasks until done() holds after one of them (or 30 s pass).
  void RunUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      {
        std::unique_lock lock(m_lock);
        m_added.wait_for(lock, std::chrono::milliseconds(20), [this] { return !m_tasks.empty(); });
      }
      Drain();
    }
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_added;
  std::deque<std::function<void()>> m_tasks;
};

class RecordingObserver : public Observer {
 public:
  void OnSwitchStarting(Operation, const Quovera::BranchInfo& target) override {
    callsBeforeStarting = threads.size();
    Note(), starting.push_back(target.Id);
  }
  void OnStage(Operation, SwitchStage stage) override { Note(), stages.push_back(stage); }
  void OnSwitchProgress(Operation, const Quovera::SwitchProgress&) override { Note(), ++switchRecords; }
  void OnVerifyProgress(Operation, const Quovera::VerifyProgress&) override { Note(), ++verifyRecords; }
  void OnResult(const OperationResult& result) override {
    Note();
    results.push_back(result);
    recordsAfterResult = 0;
  }
  void Clear() { *this = RecordingObserver(); }

  std::vector<std::string> starting;  // the target of each switch that got past its refusals
  size_t callsBeforeStarting = 0;     // calls before the latest of them
  std::vector<SwitchStage> stages;
  int switchRecords = 0;
  int verifyRecords = 0;
  int recordsAfterResult = -1;  // calls after the last result (-1: no result yet)
  std::vector<OperationResult> results;
  std::vector<std::thread::id> threads;

 private:
  bool Note() {
    threads.push_back(std::this_thread::get_id());
    if (recordsAfterResult >= 0) ++recordsAfterResult;
    return true;
  }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_app.reset();
    fs::current_path(m_callerDirectory);
  }
  Application& Start(const std::string& programFolder) {
    m_configuration = std::make_unique<Quovera::ConfigurationManager>(programFolder);
    fs::current_path(programFolder);
    m_app = std::make_unique<Application>(m_configuration.get(), &m_observer, m_executor.Get());
    m_app->Start();
    return *m_app;
  }
  Application& StartReady() {
    Application& app = Start(m_world.Program().Path());
    const Status status = app.Detect(m_world.GameFolder());
    EXPECT_EQ(status.state, AppState::kReady);
    return app;
  }
  void ExpectUntouched() {
    EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
  }
  // Every observer call ran on this thread, and the result came last.
  void ExpectDeliveredHereResultLast() {
    for (const std::thread::id& thread : m_observer.threads) EXPECT_EQ(thread, std::this_thread::get_id());
    ASSERT_EQ(m_observer.results.size(), 1u);
    EXPECT_EQ(m_observer.recordsAfterResult, 0);
  }

  const fs::path m_callerDirectory = fs::current_path();
  WorldStandin m_world;
  Quovera::test::LogCapture m_log;
  QueueExecutor m_executor;
  RecordingObserver m_observer;
  std::unique_ptr<Quovera::ConfigurationManager> m_configuration;
  std::unique_ptr<Application> m_app;
};

TEST_F(ApplicationTest, DetectsBranchAWithItsTargetsAndSwitchesToBThroughTheObserver) {
  Application& app = StartReady();
  const Status status = app.LastStatus();
  EXPECT_EQ(status.reason, DetectionStop::kNone);
  EXPECT_EQ(status.gameFolder, fs::path(m_world.GameFolder()).lexically_normal().string());
  EXPECT_EQ(status.branch.Id, m_world.World().a.id);
  EXPECT_FALSE(status.version.empty());
  ASSERT_EQ(status.targets.size(), 1u);
  EXPECT_EQ(status.targets[0].Id, m_world.World().b.id);
  EXPECT_FALSE(status.gameRunning);
  EXPECT_FALSE(status.interruptedTarget);

  const OperationResult result = app.Switch(m_world.World().b.id);
  EXPECT_EQ(result.outcome, Outcome::kSucceeded) << result.error;
  EXPECT_EQ(result.operation, Operation::kSwitch);
  EXPECT_EQ(result.lastProgress.stage, Quovera::StageNumber(SwitchStage::kFinished));
  EXPECT_GT(result.downloadedBytes, 0);
  EXPECT_TRUE(result.failedFiles.empty());
  EXPECT_FALSE(result.halfInstalled);
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());

  // Nothing reached the front end before its executor ran; then all of it, in order.
  EXPECT_TRUE(m_observer.threads.empty());
  m_executor.Drain();
  ExpectDeliveredHereResultLast();
  EXPECT_EQ(m_observer.results[0].outcome, Outcome::kSucceeded);
  // The front end heard that the switch begins before anything of it.
  EXPECT_EQ(m_observer.starting, std::vector<std::string>{m_world.World().b.id});
  EXPECT_EQ(m_observer.callsBeforeStarting, 0u);
  EXPECT_GT(m_observer.switchRecords, 0);
  ASSERT_FALSE(m_observer.stages.empty());
  EXPECT_TRUE(std::is_sorted(m_observer.stages.begin(), m_observer.stages.end()));
  EXPECT_EQ(m_observer.stages.back(), SwitchStage::kFinished);

  EXPECT_EQ(app.Detect(std::nullopt).branch.Id, m_world.World().b.id);
}

TEST_F(ApplicationTest, WhetherTheGameRunsIsAskedWhenTheSwitchStartsNotAtTheDetection) {
  Application& app = Start(m_world.Program().Path());
  port::test::BackgroundProgram running;
  ASSERT_TRUE(running.Start("/bin/sleep", {m_world.GameFolder() + "/" + m_world.World().gameName, "60"}));
  EXPECT_EQ(app.Detect(m_world.GameFolder()).state, AppState::kGameRunning);
  EXPECT_EQ(app.Switch(m_world.World().b.id).outcome, Outcome::kGameRunning);
  ExpectUntouched();
  // The player closed the game after the detection: the switch goes ahead.
  running.Stop();
  const OperationResult result = app.Switch(m_world.World().b.id);
  EXPECT_EQ(result.outcome, Outcome::kSucceeded) << result.error;
}

TEST_F(ApplicationTest, OperationsThatCannotStartSayWhyAndLeaveTheGame) {
  Application& app = StartReady();
  struct Case {
    std::string branch;
    Outcome outcome;
  };
  for (const Case& c : {Case{m_world.World().a.id, Outcome::kNotOffered}, Case{"vortana-nowhere", Outcome::kNotOffered}}) {
    SCOPED_TRACE(c.branch);
    EXPECT_EQ(app.Switch(c.branch).outcome, c.outcome);
  }
  // Nothing was expected or runs: there is nothing to cancel.
  EXPECT_FALSE(app.Cancel());
  // A cancel that comes after the front end said an operation follows stops it before it begins.
  app.Expect();
  EXPECT_TRUE(app.Cancel());
  EXPECT_EQ(app.Switch(m_world.World().b.id).outcome, Outcome::kCancelled);
  ExpectUntouched();

  fs::remove(app.LastStatus().gameFolder + "/Brolt/Client.exe");
  const LaunchResult launch = app.Launch();
  EXPECT_FALSE(launch.started);
  EXPECT_EQ(launch.error, ENOENT);
  EXPECT_EQ(launch.launcher, app.LastStatus().gameFolder + "/Brolt/Client.exe");

  const standin::TempFolder empty("app-nogame");
  const Status none = app.Detect(empty.Path());
  EXPECT_EQ(none.state, AppState::kNoClient);
  EXPECT_EQ(none.reason, DetectionStop::kNoGame);
  EXPECT_EQ(none.candidate, empty.Path());
  for (const OperationResult& refused : {app.Switch(m_world.World().b.id), app.Verify(), app.Repair()}) {
    EXPECT_EQ(refused.outcome, Outcome::kNoClient);
  }
  EXPECT_EQ(app.Clean().outcome, Outcome::kNoClient);
  m_executor.Drain();
  EXPECT_EQ(m_observer.results.size(), 6u);
  EXPECT_TRUE(m_observer.starting.empty());
  EXPECT_EQ(m_observer.switchRecords, 0);
}

TEST_F(ApplicationTest, WithoutConfigurationTheCauseComesAsACode) {
  const standin::TempFolder program("app-noconfig");
  Application& app = Start(program.Path());
  const Status status = app.Detect(m_world.GameFolder());
  EXPECT_EQ(status.state, AppState::kNoClient);
  EXPECT_EQ(status.reason, DetectionStop::kConfigurationNotLoaded);
  EXPECT_FALSE(status.configurationCause.code.empty());
}

TEST_F(ApplicationTest, ACancelDuringTheDownloadEndsTheSwitchCancelledWithTheGameUntouched) {
  m_world.Restart(Quovera::test::DelayEveryObject(m_world.World()));
  Application& app = StartReady();
  OperationResult result;
  app.Expect();
  std::thread worker([&] { result = app.Switch(m_world.World().b.id); });
  bool cancelled = false;
  m_executor.RunUntil([&] {
    const bool downloading = std::find(m_observer.stages.begin(), m_observer.stages.end(),
                                       SwitchStage::kDownloading) != m_observer.stages.end();
    if (downloading && !cancelled) cancelled = app.Cancel();
    return !m_observer.results.empty();
  });
  worker.join();
  m_executor.Drain();
  EXPECT_TRUE(cancelled);
  EXPECT_EQ(result.outcome, Outcome::kCancelled);
  EXPECT_EQ(result.lastProgress.stage, Quovera::StageNumber(SwitchStage::kCancelled));
  ExpectDeliveredHereResultLast();
  EXPECT_EQ(m_observer.stages.back(), SwitchStage::kCancelled);
  ExpectUntouched();
}

TEST_F(ApplicationTest, VerifyFindsADamagedFileAndRepairBringsItBack) {
  Application& app = StartReady();
  EXPECT_EQ(app.Verify().outcome, Outcome::kSucceeded);
  const std::string damaged = Quovera::test::ChangedPlainFile(m_world.World());
  Quovera::test::WriteWholeFile(m_world.GameFolder() + "/" + damaged, "damaged");

  const OperationResult check = app.Verify();
  EXPECT_EQ(check.outcome, Outcome::kProblems);
  ASSERT_EQ(check.check.problems.size(), 1u);
  EXPECT_EQ(check.check.problems[0].path, damaged);

  m_executor.Drain();
  m_observer.Clear();
  const OperationResult repair = app.Repair();
  EXPECT_EQ(repair.outcome, Outcome::kSucceeded) << repair.error;
  EXPECT_EQ(repair.operation, Operation::kRepair);
  EXPECT_EQ(repair.branchId, m_world.World().a.id);
  ExpectUntouched();
  m_executor.Drain();
  ExpectDeliveredHereResultLast();
  EXPECT_GT(m_observer.verifyRecords + m_observer.switchRecords, 0);
  EXPECT_EQ(app.Verify().outcome, Outcome::kSucceeded);
}

}  // namespace
}  // namespace Arvendel::App
