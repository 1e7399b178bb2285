// A whole switch through the skinned windows on a generated demo world served by the
// storage stand-in: start, Ready, the switch button, the progress window, the success
// alert, confirming it (the world's stand-in launcher records its start); and a close
// request while the switch downloads.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "logcapture.h"
#include "qtfrontend.h"
#include "skinnedwindows.h"
#include "windowtesting.h"
#include "worldstandin.h"

namespace Arvendel {
namespace {

namespace fs = std::filesystem;
using Quovera::test::WorldStandin;
using test::ControlOf;

// Runs the whole front end against a generated world and checks windows, log and game folder
// together. Start builds the front end from the world's program folder, points it at the game
// folder and requires the Ready state; each test then clicks the real buttons and lets the event
// loop run until a condition holds. One test lets the switch finish, the other closes the progress
// window during the download. The log capture is declared before the front end, so it exists when
// the program starts.
bool AsciiName(const std::string& path) {
  return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
}

class SwitchFlowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    m_front.reset();
    fs::current_path(m_callerDirectory);
  }
  // The program started, then pointed at the world's game folder (as the browse button does).
  test::QtFrontEnd& Start() {
    m_front = std::make_unique<test::QtFrontEnd>(m_world.Program());
    m_front->Manager().RefreshState(m_world.GameFolder());
    test::ProcessQueuedEvents();
    EXPECT_EQ(m_front->Manager().State(), AppState::kReady);
    return *m_front;
  }
  bool Visible(const View::SkinnedWindow& window) { return window.Widget()->isVisible(); }

  const fs::path m_callerDirectory = fs::current_path();
  WorldStandin m_world;
  Quovera::test::LogCapture m_log;
  std::unique_ptr<test::QtFrontEnd> m_front;
};

TEST_F(SwitchFlowTest, ASwitchShowsItsProgressThenTheSuccessAlertWhoseConfirmStartsTheLauncher) {
  test::QtFrontEnd& front = Start();
  ControlOf<QPushButton>(front.MainWindow(), "switch_btn").click();
  ASSERT_TRUE(test::ProcessEventsUntil([&] { return Visible(front.ProgressWindow()); }, 30000));
  EXPECT_FALSE(Visible(front.MainWindow()));
  test::SaveDesktopScreenshot("flow-progress");

  // Both conditions are needed: the game folder is compared below, which makes sense only once the
  // switch has ended and not merely once the alert is up.
  ASSERT_TRUE(test::ProcessEventsUntil(
      [&] { return Visible(front.AlertWindow()) && !front.Manager().IsSwitching(); }, 120000));
  test::ProcessQueuedEvents();
  EXPECT_FALSE(Visible(front.ProgressWindow()));
  EXPECT_EQ(ControlOf<QLabel>(front.AlertWindow(), "desc_txt").text(), QString("转换已完成！"));
  EXPECT_EQ(ControlOf<QLabel>(front.AlertWindow(), "desc1_txt").text(), QString("点击确定开始游戏"));
  test::SaveDesktopScreenshot("flow-success");
  // An empty list means that the folder matches the switched state; any differences are printed on
  // failure.
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());

  ControlOf<QPushButton>(front.AlertWindow(), "confirm_btn").click();
  test::ProcessQueuedEvents();
  EXPECT_FALSE(Visible(front.AlertWindow()));
  EXPECT_TRUE(Visible(front.MainWindow()));
  const std::string record = m_world.GameFolder() + "/" + m_world.World().launcherRecord;
  // The record may appear some time after the click, so the test polls for up to 10 seconds.
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return fs::exists(record); }, 10000)) << record;
}

TEST_F(SwitchFlowTest, ClosingTheProgressWindowDuringTheDownloadCancelsAndEndsAfterTheSwitch) {
  std::string rules;
  for (const demoworld::WorldFile& file : m_world.World().b.files) {
    // The check also rejects a space, which separates the fields of a rule. Files skipped here are
    // served without a delay.
    if (!AsciiName(file.path)) continue;  // the stand-in's rules name keys in ASCII
    rules += WorldStandin::ObjectKey(m_world.World().b, file.path) + " delay 20000\n";
  }
  // The rules must be in place before the front end starts, so that the downloads meet the delays.
  m_world.Restart(rules);
  test::QtFrontEnd& front = Start();
  ControlOf<QPushButton>(front.MainWindow(), "switch_btn").click();
  // The log line marks the start of the download; closing earlier would test a cancel in another
  // stage.
  ASSERT_TRUE(test::ProcessEventsUntil([&] {
    return m_log.CountContaining(Quovera::LogLevel::kInfo, "[VersionSwitcher::switch] Start Download") > 0;
  }, 30000));
  ASSERT_TRUE(front.Manager().IsSwitching());

  ControlOf<QPushButton>(front.ProgressWindow(), "close_btn").click();
  // exec() returns only when something ends the loop. The program's own exit gives 0; if none
  // comes within 15 seconds the guard ends the loop with 1, so the test fails instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(15000);
  EXPECT_EQ(QCoreApplication::exec(), 0) << "the transfers in flight are aborted: nothing waits for them";
  EXPECT_FALSE(front.Manager().IsSwitching());
  // Exactly one end callback: the cancel must neither lose it nor cause a second one.
  EXPECT_EQ(m_log.CountContaining(Quovera::LogLevel::kInfo, "[VersionSwitcher::switch] End callback"), 1u);
  // The cancelled switch must leave the folder matching the version installed at the start.
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
}

}  // namespace
}  // namespace Arvendel
