// The controller with recording view models, against the storage stand-in on
// 127.0.0.1 and generated game folders.
#include "arvendel/app/uimanager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "gamefolder.h"
#include "logcapture.h"
#include "port/debug_output.h"
#include "programfolder.h"
#include "progressrecord.h"
#include "recordingviews.h"
#include "standinbucket.h"

namespace Arvendel {
namespace {

namespace fs = std::filesystem;
using Quovera::LogLevel;
using test::Call;

const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /branches/live.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
    "  vortana-internal: {NameKey: internal, ConfigFile: /branches/internal.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n"
    "  vortana-internal: dir.internal.example\n"
    "  vortana-gone: 5\n"
    "Localization:\n"
    "  live: 正式服\n"
    "  test: 测试服\n"
    "  internal: 内部服\n";

// Lines written to the debugger output while it lives.
class DebugCapture {
 public:
  // The sink keeps a pointer to this object, so the capture has to outlive every line it should
  // see. Text without the [ARVENDEL] prefix is dropped, which keeps other debugger output out of
  // the exact line counts.
  DebugCapture() {
    port::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(m_lock);
      if (text.rfind("[ARVENDEL]", 0) == 0) m_lines.emplace_back(text);
    });
  }
  // Takes the sink away before the members go, because the lambda would otherwise write into a
  // destroyed vector.
  ~DebugCapture() { port::SetDebugOutputSink(nullptr); }
  // Returns a copy made under the lock, so the caller can index it while further lines arrive.
  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

class UIManagerTest : public ::testing::Test {
 protected:
  // The default argument lets the test framework construct the fixture without arguments, while a
  // derived fixture can pass another bucket name.
  explicit UIManagerTest(const char* bucket = Quovera::test::StandinBucket::kBucket) : m_bucket(bucket) {}

  void SetUp() override {
    m_bucket.Start();
    // Done here rather than in Start, so a test can put another /main.yaml over it before the
    // controller loads its configuration.
    m_bucket.Put("/main.yaml", kMainYaml);
  }
  // The working directory belongs to the whole process, so it is put back for the next test. This
  // runs while the controller and the temporary folders still exist; they go with the fixture's
  // members afterwards.
  void TearDown() override { fs::current_path(m_callerDirectory); }

  // The controller over a configuration from the program folder; with a "QVC" for the
  // stand-in unless withoutStatic.
  UIManager& Start(bool withStatic = true) {
    // Has to be on disk before Init runs. With Start(false) it is missing, and detection stops at
    // kConfigurationNotLoaded.
    if (withStatic) m_program.WriteStaticConfig(m_bucket.Fields().Yaml());
    m_configuration = std::make_unique<Quovera::ConfigurationManager>(m_program.Path());
    m_manager = std::make_unique<UIManager>(m_factory, m_configuration.get());
    m_manager->Init(m_program.Path());
    return *m_manager;
  }

  // The default spec is detected as vortana-live, version 3.1.2.7. A test changes the product
  // version or the directory server list in the spec to get another branch.
  std::string Game(const std::string& name, const Quovera::test::GameSpec& spec = {}) {
    const std::string folder = m_games.Path() + "/" + name;
    Quovera::test::MakeGameFolder(folder, spec);
    return folder;
  }

  // Flattens each call to "name(args)", for example "alert.Show(1)", so one comparison covers
  // order, arguments and the absence of extra calls. The thread is left out; tests that care about
  // it read Call::thread.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const Call& call : m_calls.Calls()) names.push_back(call.name + "(" + call.args + ")");
    return names;
  }

  // Declared first, so it is read before any other member is constructed and holds the directory
  // the test was entered with.
  const fs::path m_callerDirectory = fs::current_path();
  Quovera::test::StandinBucket m_bucket;
  Quovera::test::ProgramFolder m_program{"uimanager-program"};
  standin::TempFolder m_games{"uimanager-games"};
  Quovera::test::LogCapture m_log;
  test::CallLog m_calls;
  test::RecordingViewFactory m_factory{m_calls};
  // The controller gets only a raw pointer to this, so it must stay alive until m_manager is gone.
  std::unique_ptr<Quovera::ConfigurationManager> m_configuration;
  std::unique_ptr<UIManager> m_manager;
};

// A missing configuration must leave a usable but idle window: no target, no switch button, no
// repair. Both ways to ask for a switch, the button and a direct StartSwitch, have to end in a log
// line and touch no window.
TEST_F(UIManagerTest, WithoutConfigurationNoClientIsFoundAndNoSwitchCanStart) {
  UIManager& manager = Start(false);
  EXPECT_EQ(manager.State(), AppState::kNoClient);
  EXPECT_EQ(manager.LastStatus().reason, DetectionStop::kConfigurationNotLoaded);
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[QVManagement::Init] Configuration not loaded"), 1u);
  const std::vector<Call> renders = m_calls.Calls("mainview.Render");
  // One render comes from creating the main window and one from the refresh after detection; the
  // second shows the outcome.
  ASSERT_EQ(renders.size(), 2u);
  EXPECT_EQ(renders[1].args, "internal=0 version=- warning=未检测到游戏客户端！ switch=0:转为 repair=0 path=- targets=0");

  m_calls.Clear();
  manager.Main()->OnSwitch(std::nullopt);
  manager.StartSwitch("vortana-test");
  manager.WaitForTasks();
  EXPECT_EQ(Names(), std::vector<std::string>{"main.OnSwitch(-)"});
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[MainViewModel::OnSwitch] No branch to switch to"), 1u);
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[UIManager::StartSwitch] Switch to an invalid branch: vortana-test"), 1u);
}

// Start-up and shutdown seen from outside: the full call order, the thread of each call, and the
// creation and destruction traces. A change in the order in which the controller makes, shows or
// frees its windows shows up here.
TEST_F(UIManagerTest, StartsInsideTheGameReadyWithTheOtherBranchesInIdOrder) {
  // The game is generated in the program folder's root, so detection finds it from the program's
  // own location without a folder being chosen.
  Quovera::test::MakeGameFolder(m_program.Root(), {});
  // Made before Start to catch the creation lines, and still alive after m_manager.reset() to
  // catch the destruction lines.
  std::unique_ptr<DebugCapture> traces = std::make_unique<DebugCapture>();
  UIManager& manager = Start();
  EXPECT_EQ(manager.State(), AppState::kReady);
  EXPECT_EQ(manager.LastStatus().gameFolder, m_program.Root());
  EXPECT_EQ(manager.LastStatus().branch.Id, "vortana-live");
  // The message after the stream operator is evaluated only when the check fails, so front() is
  // not called on an empty list.
  EXPECT_TRUE(m_log.Texts(LogLevel::kError).empty()) << m_log.Texts(LogLevel::kError).front();

  const std::string path = ViewModel::ShortenedPath(m_program.Root());
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "base.Create()", "main.Create()",
                         "mainview.Render(internal=1 version=正在初始化... warning=- switch=0: repair=0 path=- targets=0)",
                         "progress.Create()", "progressview.Reset()", "alert.Create()", "main.Show(1)",
                         // every view model in the map's order: alert, main, progress
                         "alert.Refresh(1)", "main.Refresh(1)",
                         "mainview.Render(internal=1 version=正式服 v3.1.2.7 warning=- switch=1: repair=1 path=" + path +
                             " targets=1 [vortana-internal:内部服*] [vortana-test:测试服])",
                         "progress.Refresh(1)", "progressview.Reset()"}));
  // Start-up runs no task: each window call comes on the thread that called Init.
  for (const Call& call : m_calls.Calls()) EXPECT_EQ(call.thread, std::this_thread::get_id()) << call.name;

  m_manager.reset();
  std::vector<std::string> lines = traces->Lines();
  const std::vector<std::string> created = {
      "[ARVENDEL]UIManager created.\n",    "[ARVENDEL]BaseWnd created.\n",
      "[ARVENDEL]MainView created.\n",     "[ARVENDEL]MainViewModel created.\n",
      "[ARVENDEL]ProgressView created.\n", "[ARVENDEL]ProgressViewModel created.\n",
      "[ARVENDEL]AlertView created.\n",    "[ARVENDEL]AlertViewModel created.\n"};
  // Eight objects, each traced once when created and once when destroyed. The assertion stops the
  // test here if lines are missing, since the code below indexes up to 15.
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 8), created);
  // The controller goes first, then each view model with its window, the owner window last.
  EXPECT_EQ(lines[8], "[ARVENDEL]UIManager destroyed.\n");
  EXPECT_EQ(lines[15], "[ARVENDEL]BaseWnd destroyed.\n");
  for (size_t i = 9; i < 15; i += 2) {
    const std::string model = lines[i].substr(0, lines[i].find("Model destroyed."));
    EXPECT_EQ(lines[i + 1], model + " destroyed.\n") << "a window goes right after its view model";
  }
}

// One controller is pointed at several folders in turn, so anything left over from the previous
// detection would show in the next result.
TEST_F(UIManagerTest, TheBrowseButtonDetectsEachFolderAfresh) {
  UIManager& manager = Start();
  EXPECT_EQ(manager.State(), AppState::kNoClient);
  EXPECT_EQ(manager.LastStatus().reason, DetectionStop::kNoGame);
  EXPECT_EQ(manager.LastStatus().candidate, m_program.Path());

  const std::string live = Game("live");
  // The path is given unnormalised; "live/sub/../" has to come out as plain "live", without a
  // trailing slash.
  EXPECT_TRUE(manager.RefreshState(live + "/sub/../"));
  EXPECT_EQ(manager.State(), AppState::kReady);
  EXPECT_EQ(manager.LastStatus().gameFolder, live);

  Quovera::test::GameSpec gone;
  // Major version 5 maps to vortana-gone, which VersionSwitch does not list. The branch is
  // therefore recognised but not offered, and detectedBranchId is set while branch stays empty.
  gone.product = Quovera::test::Version(5, 0, 0, 1);
  const std::string goneFolder = Game("gone", gone);
  EXPECT_FALSE(manager.RefreshState(goneFolder));
  EXPECT_EQ(manager.LastStatus().reason, DetectionStop::kBranchNotOffered);
  EXPECT_EQ(manager.LastStatus().detectedBranchId, "vortana-gone");
  EXPECT_EQ(manager.LastStatus().branch.Id, "") << "no installed branch was found";

  Quovera::test::GameSpec zero;
  // Major version 0 has no entry in VersionMap. The branch is found through the host in the
  // directory server list instead, which equals the value mapped for vortana-internal.
  zero.product = Quovera::test::Version(0, 9, 1, 1);
  zero.dirServerXml = Quovera::test::DirServerXml({"dir.internal.example"});
  const std::string internal = Game("internal", zero);
  EXPECT_TRUE(manager.RefreshState(internal));
  EXPECT_EQ(manager.LastStatus().branch.Id, "vortana-internal");
  EXPECT_EQ(manager.Main()->Content().versionText, "内部服 v0.9.1.1");
}

// Game processes are played by sleep programs started under chosen names. Being in the game folder
// is what counts: the same file name in another folder must not block, while either the game or
// its launcher in this folder must.
TEST_F(UIManagerTest, AGameRunningFromTheGameFolderIsReportedAfterEveryDetectionAndSwitchRequest) {
  UIManager& manager = Start();
  const std::string game = Game("live");
  const std::string elsewhere = Game("elsewhere");

  port::test::BackgroundProgram sameNameElsewhere;
  // The first argument in the list is the name the process runs under, so sleep appears as
  // Game.exe of the other folder.
  ASSERT_TRUE(sameNameElsewhere.Start("/bin/sleep", {elsewhere + "/Game.exe", "60"}));
  m_calls.Clear();
  EXPECT_TRUE(manager.RefreshState(game));
  EXPECT_EQ(manager.State(), AppState::kReady);
  EXPECT_EQ(m_calls.Count("alert.ShowMessage"), 0u);

  port::test::BackgroundProgram running;
  ASSERT_TRUE(running.Start("/bin/sleep", {game + "/Game.exe", "60"}));
  // With no folder given, the one detected last is examined again. The result is still true
  // although the state is kGameRunning: it says that an installed branch was found, not that a
  // switch may start.
  EXPECT_TRUE(manager.RefreshState(std::nullopt));
  EXPECT_EQ(manager.State(), AppState::kGameRunning);
  std::vector<Call> alerts = m_calls.Calls("alert.ShowMessage");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].args, "请先关闭游戏再运行工具。|0");

  // The request gets as far as its task, which then finds the game running and raises the same
  // alert. The chosen target stays selected.
  m_calls.Clear();
  manager.Main()->OnSwitch("vortana-test");
  manager.WaitForTasks();
  alerts = m_calls.Calls("alert.ShowMessage");
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_NE(alerts[0].thread, std::this_thread::get_id()) << "the switch runs as a task of its own";
  EXPECT_EQ(manager.Main()->TargetBranchId(), "vortana-test");

  // Stopped before the launcher starts, so the alert counted below can only come from the
  // launcher.
  running.Stop();
  // The launcher counts as the game.
  fs::create_directories(game + "/Brolt");
  fs::copy_file("/bin/sleep", game + "/Brolt/Client.exe");
  port::test::BackgroundProgram launcher;
  ASSERT_TRUE(launcher.Start(game + "/Brolt/Client.exe", {game + "/Brolt/Client.exe", "60"}));
  m_calls.Clear();
  EXPECT_TRUE(manager.RefreshState(std::nullopt));
  EXPECT_EQ(manager.State(), AppState::kGameRunning);
  EXPECT_EQ(m_calls.Count("alert.ShowMessage"), 1u);
}

// The button handler passes the id on unchecked and StartSwitch refuses it. The only recorded call
// is the click itself, so neither the progress window nor an alert appears.
TEST_F(UIManagerTest, ASwitchRequestForAnUnknownBranchChangesNoWindow) {
  UIManager& manager = Start();
  EXPECT_TRUE(manager.RefreshState(Game("live")));
  m_calls.Clear();
  manager.Main()->OnSwitch("vortana-nowhere");
  manager.WaitForTasks();
  EXPECT_EQ(Names(), std::vector<std::string>{"main.OnSwitch(vortana-nowhere)"});
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[UIManager::StartSwitch] Switch to an invalid branch: vortana-nowhere"), 1u);
}

using test::ProgressRecord;

// Feeds records straight to OnSwitchProgress without a real switch, so everything happens on this
// thread in a fixed order. Once a result has been shown, later records are logged but change no
// window until SetTarget begins the next switch.
TEST_F(UIManagerTest, ProgressRecordsBecomeTextsPercentagesAndOneResult) {
  UIManager& manager = Start();
  ASSERT_TRUE(manager.RefreshState(Game("live")));
  const std::shared_ptr<ViewModel::ProgressViewModel> progress = manager.Progress();
  progress->SetTarget(m_configuration->Dynamic().VersionSwitch.at("vortana-test"));
  m_calls.Clear();
  // Stage 3 covers 20 to 80 percent: 100 of 200 gives 20 + 60 * 100 / 200 = 50. A total of 0 must
  // not be divided by and gives 20. The second stage 8 record and the failure after it come when
  // the result is already out, so they add no calls.
  for (const Quovera::SwitchProgress& record :
       {ProgressRecord(0), ProgressRecord(2), ProgressRecord(3, 200, 0), ProgressRecord(3, 200, 100), ProgressRecord(3, 200, 200), ProgressRecord(3), ProgressRecord(9),
        ProgressRecord(7), ProgressRecord(8), ProgressRecord(8), ProgressRecord(4, 0, 0, false)}) {
    manager.OnSwitchProgress(App::Operation::kSwitch, record);
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "progress.Update(正在转换为测试服: 初始化...|1)",
                         "progress.Update(正在转换为测试服: 计算完毕|20)",
                         "progress.Update(正在转换为测试服: 正在下载...|20)",
                         "progress.Update(正在转换为测试服: 正在下载...|50)",
                         "progress.Update(正在转换为测试服: 正在下载...|80)",
                         "progress.Update(正在转换为测试服: 正在下载...|20)",
                         "progress.ShowStatus(正在转换为测试服: 正在取消...)",
                         "progress.Update(正在转换为测试服: 安装完成|100)",
                         "progress.Finish(1)", "progress.Show(0)", "alert.ShowSuccess()",
                         "alert.ShowTexts(转换已完成！|点击确定开始游戏|0|1)",
                         "alertview.SetTexts(Vortana 工具包|转换已完成！|点击确定开始游戏)", "alert.Show(1)"}));
  EXPECT_EQ(m_log.Count(LogLevel::kInfo, "Progress: 3 - 100/200    Failed files: 0"), 1u);
  EXPECT_EQ(m_log.Count(LogLevel::kInfo, "Progress: 8 - 0/0    Failed files: 0"), 2u);

  // The next switch: a cancelled one, then a failed one.
  progress->SetTarget(m_configuration->Dynamic().VersionSwitch.at("vortana-internal"));
  // The first stage 10 record shows the cancel message and hides the progress window; the second
  // must not raise another alert.
  m_calls.Clear();
  manager.OnSwitchProgress(App::Operation::kSwitch, ProgressRecord(10));
  manager.OnSwitchProgress(App::Operation::kSwitch, ProgressRecord(10));
  EXPECT_EQ(Names(), (std::vector<std::string>{"alert.ShowMessage(转换取消|2)",
                                               "alertview.SetTexts(提示信息|转换取消|-)", "alert.Show(1)",
                                               "progress.Show(0)"}));
  // Starts a new round for the same branch; without it the failure below would be ignored, since
  // the cancel was already this round's result.
  progress->SetTarget(m_configuration->Dynamic().VersionSwitch.at("vortana-internal"));
  m_calls.Clear();
  manager.OnSwitchProgress(App::Operation::kSwitch, ProgressRecord(4, 10, 10, false));
  EXPECT_EQ(Names(), (std::vector<std::string>{
                         "progress.Finish(0)", "progress.Show(0)", "alert.ShowFailure()",
                         "alert.ShowTexts(转换失败|请确保游戏处于关闭状态，检查网络并重启计算机后重试|0|2)",
                         "alertview.SetTexts(Vortana 工具包|转换失败|请确保游戏处于关闭状态，检查网络并重启计算机后重试)",
                         "alert.Show(1)"}));
}

// Waits up to 10 s for a file to appear.
bool Appears(const std::string& path) {
  for (int i = 0; i < 1000 && !fs::exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Looks once more after the last pause, so a file that appeared during it still counts.
  return fs::exists(path);
}

// The mode is set by whichever Show call came last, and OnConfirm acts on it: kNone (0) only hides
// the alert, failure (2) also refreshes and brings the main window back, success (1) starts the
// launcher as well.
TEST_F(UIManagerTest, ConfirmingTheAlertDoesWhatItsModeSays) {
  UIManager& manager = Start();
  const std::string game = Game("live");
  ASSERT_TRUE(manager.RefreshState(game));
  const std::shared_ptr<ViewModel::AlertViewModel> alert = manager.Alert();
  const std::vector<std::string> refresh = {"alert.Refresh(1)", "main.Refresh(1)", "mainview.Render", "progress.Refresh(1)",
                                            "progressview.Reset()"};
  // The render arguments hold the version and a folder path that do not matter here, so only the
  // call's name is compared.
  const auto namesWithoutRenderArgs = [&] {
    std::vector<std::string> names = Names();
    for (std::string& name : names) {
      if (name.rfind("mainview.Render", 0) == 0) name = "mainview.Render";
    }
    return names;
  };

  alert->ShowMessage("message", AlertMode::kNone);
  m_calls.Clear();
  alert->OnConfirm();
  EXPECT_EQ(Names(), (std::vector<std::string>{"alert.OnConfirm(0)", "alert.Show(0)"}));

  alert->ShowFailure();
  m_calls.Clear();
  alert->OnConfirm();
  std::vector<std::string> expected = {"alert.OnConfirm(2)", "alert.Show(0)"};
  expected.insert(expected.end(), refresh.begin(), refresh.end());
  expected.push_back("main.Show(1)");
  EXPECT_EQ(namesWithoutRenderArgs(), expected);

  // Success: the launcher starts once the windows are back.
  const std::string marker = m_games.Path() + "/launcher-started";
  fs::create_directories(game + "/Brolt");
  // The temporary stream is closed at the end of this statement, so the script is complete before
  // it is made executable and started. It leaves a marker file, because a started launcher makes
  // no window call that could be checked.
  std::ofstream(game + "/Brolt/Client.exe") << "#!/bin/sh\necho started > '" << marker << "'\n";
  fs::permissions(game + "/Brolt/Client.exe", fs::perms::owner_all);
  alert->ShowSuccess();
  m_calls.Clear();
  alert->OnConfirm();
  // Apart from the mode, the window calls are the same as after a failure.
  expected[0] = "alert.OnConfirm(1)";
  EXPECT_EQ(namesWithoutRenderArgs(), expected);
  EXPECT_TRUE(Appears(marker));

  // With the launcher gone, confirming must still return normally and leave just an error in the
  // log.
  fs::remove(game + "/Brolt/Client.exe");
  alert->ShowSuccess();
  alert->OnConfirm();
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[UIManager::LaunchGame] The launcher could not be started: " + game +
                                              "/Brolt/Client.exe"),
            1u);
}

// Runs the base fixture with another bucket name, for which IsInternalEdition() is false; the main
// window then has no branch rows and no path.
class UIManagerPublicTest : public UIManagerTest {
 protected:
  UIManagerPublicTest() : UIManagerTest("vortana-live-test") {}
};

// When the installed branch is the only one, there is no default target: the button keeps its bare
// text, is disabled, and a click that arrives anyway is refused with a log line.
TEST_F(UIManagerPublicTest, WithOnlyTheInstalledBranchOfferedNothingCanBeStarted) {
  m_bucket.Put("/main.yaml", "VersionSwitch:\n  vortana-live: {NameKey: live, ConfigFile: /l.yaml}\n"
                             "VersionMap:\n  vortana-live: 3\n");
  UIManager& manager = Start();
  ASSERT_TRUE(manager.RefreshState(Game("live")));
  EXPECT_FALSE(manager.IsInternalEdition());
  const ViewModel::MainWindowContent& content = manager.Main()->Content();
  EXPECT_EQ(content.switchText, "转为");
  EXPECT_FALSE(content.switchEnabled);
  EXPECT_FALSE(content.path);
  m_calls.Clear();
  manager.Main()->OnSwitch(std::nullopt);
  manager.WaitForTasks();
  EXPECT_EQ(Names(), std::vector<std::string>{"main.OnSwitch(-)"});
  EXPECT_EQ(m_log.Count(LogLevel::kError, "[MainViewModel::OnSwitch] No branch to switch to"), 1u);
}

// Without rows to choose from, the target is the first other branch in id order: vortana-internal
// sorts before vortana-test, although the configuration lists it later. A click without an id must
// use that same branch.
TEST_F(UIManagerPublicTest, ThePublicEditionNamesTheFirstOtherBranchOnItsButton) {
  UIManager& manager = Start();
  ASSERT_TRUE(manager.RefreshState(Game("live")));
  EXPECT_EQ(manager.Main()->Content().switchText, "转为内部服");
  EXPECT_TRUE(manager.Main()->Content().rows.empty());
  m_calls.Clear();
  manager.Main()->OnSwitch(std::nullopt);
  // The click starts a real task, which has to end before the test reads the target and the
  // fixture is taken down.
  manager.WaitForTasks();
  EXPECT_EQ(manager.Main()->TargetBranchId(), "vortana-internal");
}

}  // namespace
}  // namespace Arvendel
