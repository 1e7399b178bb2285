// Switches through the controller with recording view models, on generated demo worlds
// served by the storage stand-in: the alert each outcome ends with, the cancel button,
// and the controller going away while a switch runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "arvendel/app/uimanager.h"
#include "logcapture.h"
#include "quoveralib/gamelock.h"
#include "arvendel/app/stringtable.h"
#include "recordingviews.h"
#include "worldstandin.h"

namespace Arvendel {
namespace {

namespace fs = std::filesystem;
using Quovera::LogLevel;
using Quovera::test::ChangedPlainFile;
using Quovera::test::WorldStandin;

// Runs complete switches from branch A to branch B through the main window's button and checks
// both the final alert and the files in the game folder. The fixture owns a demo world with its
// program folder, game folder and bucket; Start brings the controller to kReady on that game, and
// SwitchToB clicks and waits for the task. Faults are arranged in the world before Start, or
// during the switch through the call log's hook. Outcomes that are not a success must leave the
// game exactly as branch A was installed.
std::string Text(int id) { return std::string(LoadText(id)); }

// The controller is declared last and so is destroyed before the configuration, factory and log it
// uses; TearDown resets it even earlier.
class UIManagerSwitchTest : public ::testing::Test {
 protected:
  // The controller goes first, which also ends a switch left running by a failed assertion, and
  // only then is the working directory restored.
  void TearDown() override {
    m_manager.reset();
    fs::current_path(m_callerDirectory);
  }
  // Can be called again within one test, but only after m_manager has been reset: the first line
  // replaces the configuration, to which an existing controller still holds a raw pointer.
  UIManager& Start() {
    m_configuration = std::make_unique<Quovera::ConfigurationManager>(m_world.Program().Path());
    m_manager = std::make_unique<UIManager>(m_factory, m_configuration.get());
    m_manager->Init(m_world.Program().Path());
    m_manager->RefreshState(m_world.GameFolder());
    EXPECT_EQ(m_manager->State(), AppState::kReady);
    return *m_manager;
  }
  // The switch button with branch B selected; waits until the switch is over.
  void SwitchToB() {
    m_manager->Main()->OnSwitch(m_world.World().b.id);
    m_manager->WaitForTasks();
  }
  // The first alert the controller asked for (ShowSuccess and ShowFailure go on to ShowTexts).
  std::string FirstAlert() const {
    for (const test::Call& call : m_calls.Calls()) {
      // The prefix matches ShowSuccess, ShowFailure, ShowTexts and ShowMessage; the bare
      // alert.Show, which only toggles visibility, is excluded by the second test. Without any
      // alert the result is an empty string, which fails the comparison.
      if (call.name.rfind("alert.Show", 0) == 0 && call.name != "alert.Show") return call.name + "(" + call.args + ")";
    }
    return {};
  }
  // Looks at the last Show only, and is false if the progress window was never shown, so a switch
  // that never got that far does not pass.
  bool ProgressHidden() const {
    const std::vector<test::Call> shows = m_calls.Calls("progress.Show");
    return !shows.empty() && shows.back().args == "0";
  }
  // Compares the game with a fresh install of branch A and then looks for leftover files.
  // Downloads kept for a later attempt are allowed.
  void ExpectUntouched() {
    EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
    EXPECT_EQ(Quovera::test::LeftBesidesKeptDownloads(m_world.GameFolder()), "");
  }

  const fs::path m_callerDirectory = fs::current_path();
  WorldStandin m_world;
  Quovera::test::LogCapture m_log;
  test::CallLog m_calls;
  test::RecordingViewFactory m_factory{m_calls};
  std::unique_ptr<Quovera::ConfigurationManager> m_configuration;
  std::unique_ptr<UIManager> m_manager;
};

TEST_F(UIManagerSwitchTest, ASwitchEndsWithTheSuccessAlertAndTheGameIsBranchB) {
  Start();
  SwitchToB();
  EXPECT_EQ(FirstAlert(), "alert.ShowSuccess()");
  EXPECT_EQ(m_calls.Count("progress.Finish"), 1u);
  EXPECT_TRUE(ProgressHidden());
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());
  EXPECT_FALSE(m_manager->IsSwitching());
}

// Each case breaks a different step: fetching an object, fetching the branch configuration, and
// taking the game's lock. The first ends in the general failure alert, the others name their
// reason.
TEST_F(UIManagerSwitchTest, FailuresEndWithTheirAlertAndLeaveTheGameAsItWas) {
  const struct {
    const char* what;
    // Null means that the case holds the game lock instead of changing the world.
    std::function<void(WorldStandin&)> arrange;
    std::string alert;
  } cases[] = {
      {"an object fails after all retries",
       [](WorldStandin& world) {
         // Only one object that differs between the branches fails; that is enough to fail the
         // whole switch.
         world.Restart(WorldStandin::ObjectKey(world.World().b, ChangedPlainFile(world.World())) + " status 500\n");
       },
       "alert.ShowFailure()"},
      {"the branch configuration cannot be had",
       [](WorldStandin& world) { fs::remove(world.BucketFile(world.World().b.settings.configFile)); },
       "alert.ShowTexts(" + Text(IDS_SWITCH_FAILED) + "|" + Text(IDS_BRANCH_UNAVAILABLE) + "|1|2)"},
      {"another switch holds the game", nullptr,
       "alert.ShowTexts(" + Text(IDS_SWITCH_FAILED) + "|another switch or repair is running on this game|0|2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_calls.Clear();
    // Taken before Start and released at the end of the iteration, so the lock is held for the
    // whole switch and the checks after it.
    std::optional<Quovera::GameLock> held;  // as a switch in another program holds it
    if (c.arrange) {
      c.arrange(m_world);
    } else {
      held.emplace(m_world.GameFolder());
    }
    Start();
    SwitchToB();
    EXPECT_EQ(FirstAlert(), c.alert);
    EXPECT_TRUE(ProgressHidden());
    ExpectUntouched();
    // Needed before the next iteration's Start replaces the configuration this controller points
    // to.
    m_manager.reset();
    m_world.Restart("");
  }
}

// The marker is written by hand before Start, while the files are still those of branch A.
// Detection must report the interrupted target and still reach kReady, and a completed switch to
// that branch must remove the marker.
TEST_F(UIManagerSwitchTest, AGameAnInstallWasCutOffOnIsLoggedAsAWarningAndItsBranchStaysOffered) {
  Quovera::InstallMarker marker;
  marker.target = m_world.World().b.id;
  marker.paths = {ChangedPlainFile(m_world.World())};
  std::error_code error;
  Quovera::WriteInstallMarker(m_world.GameFolder(), marker, error);
  ASSERT_FALSE(error);
  Start();
  EXPECT_EQ(m_log.CountContaining(LogLevel::kWarning, "[UIManager::RefreshState] The game is between branches: an "
                                                        "interrupted switch to " + m_world.World().b.id),
            1u);
  ASSERT_TRUE(m_manager->LastStatus().interruptedTarget.has_value());
  EXPECT_EQ(*m_manager->LastStatus().interruptedTarget, m_world.World().b.id);
  SwitchToB();
  EXPECT_EQ(FirstAlert(), "alert.ShowSuccess()");
  EXPECT_FALSE(Quovera::ReadInstallMarker(m_world.GameFolder()).has_value());
}

TEST_F(UIManagerSwitchTest, TheCancelButtonWhileTheProgressWindowShowsEndsTheSwitchAtStage10) {
  std::atomic<bool> clicked{false};
  // Set before Start, as the log requires. The hook runs on the thread showing the window, before
  // the view model handles the call, so the cancel arrives at the earliest possible moment; the
  // exchange makes it click only once.
  m_calls.OnCall([&](const test::Call& call) {
    if (call.name == "progress.Show" && call.args == "1" && !clicked.exchange(true)) m_manager->Progress()->OnCancel();
  });
  Start();
  SwitchToB();
  EXPECT_TRUE(clicked.load());
  // The switch never started its stages: the final record is a failure at stage 10.
  EXPECT_EQ(m_log.Count(LogLevel::kError, "Switch task cancelled"), 1u);
  // Whether the cancel's own record is delivered apart from the final one depends on the
  // reporter's pacing; the final record at stage 10 always is.
  EXPECT_GE(m_log.CountContaining(LogLevel::kInfo, "Progress: 10 - "), 1u);
  EXPECT_EQ(FirstAlert(), "alert.ShowFailure()");
  ExpectUntouched();
}

TEST_F(UIManagerSwitchTest, TheControllerGoingAwayDuringTheDownloadCancelsAndWaits) {
  // Slows down the objects so that the download is still under way when the controller is
  // destroyed.
  m_world.Restart(Quovera::test::DelayEveryObject(m_world.World()));
  Start();
  m_manager->Main()->OnSwitch(m_world.World().b.id);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The log line is the only sign that the download has begun. The deadline keeps a switch that
  // never gets there from hanging the test.
  while (m_log.CountContaining(LogLevel::kInfo, "[VersionSwitcher::switch] Start Download") == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(m_manager->IsSwitching());
  // Taken after the polling loop, so only the destructor's cancel and wait are measured.
  const auto start = std::chrono::steady_clock::now();
  m_manager.reset();
  // The transfers in flight were aborted: nothing waited for the 20 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // Already logged when reset() returns, which shows that the destructor waited for the switch to
  // finish and did not abandon it.
  EXPECT_EQ(m_log.CountContaining(LogLevel::kInfo, "[VersionSwitcher::switch] End callback"), 1u);
  ExpectUntouched();
}

}  // namespace
}  // namespace Arvendel
