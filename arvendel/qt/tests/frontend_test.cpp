// The skinned windows driven by the real controller, against the storage stand-in on
// 127.0.0.1 and generated game folders: window identity and placement, clicks,
// the folder dialog, operations from other threads, dragging and closing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "child_program.h"
#include "gamefolder.h"
#include "logcapture.h"
#include "qtfrontend.h"
#include "skinnedwindows.h"
#include "skinradio.h"
#include "tempfolder.h"
#include "windowtesting.h"

namespace Arvendel {
namespace {

namespace fs = std::filesystem;
using test::ControlOf;

// Runs the real controller together with its windows and checks what clicks, dialogs, threads and
// mouse events do to both. SetUp fills a local bucket and writes the static configuration from its
// fields; a test then prepares its game folders and calls Start, which replaces the front end with
// a fresh one. Main and Rows look into the current front end, so they need an earlier Start. The
// test body occupies the UI thread, so window work posted from another thread waits until the test
// processes events.
const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /branches/live.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
    "  vortana-internal: {NameKey: internal, ConfigFile: /branches/internal.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n"
    "  vortana-internal: dir.internal.example\n"
    "Localization:\n"
    "  live: 正式服\n"
    "  test: 测试服\n"
    "  internal: 内部服\n";

class QtFrontEndTest : public ::testing::Test {
 protected:
  // TEST_F uses the default bucket; a derived fixture can pass another one.
  explicit QtFrontEndTest(const char* bucket = Quovera::test::StandinBucket::kBucket) : m_bucket(bucket) {}

  void SetUp() override {
    m_bucket.Start();
    // The main configuration and the static configuration are both in place before a test can
    // start a front end, which needs them from its first moment.
    m_bucket.Put("/main.yaml", kMainYaml);
    m_program.WriteStaticConfig(m_bucket.Fields().Yaml());
  }
  void TearDown() override {
    // The front end goes first, while its program folder and the bucket still exist; only then is
    // the working directory put back.
    m_front.reset();
    fs::current_path(m_callerDirectory);
  }

  // A fresh program run from the program folder (inside the game when it has been made one).
  test::QtFrontEnd& Start() {
    // Without this reset the new front end would be constructed while the old one still exists,
    // because the assignment below destroys the old one last.
    m_front.reset();
    m_front = std::make_unique<test::QtFrontEnd>(m_program);
    return *m_front;
  }
  std::string Game(const std::string& name) {
    const std::string folder = m_games.Path() + "/" + name;
    Quovera::test::MakeGameFolder(folder, {});
    return folder;
  }

  template <class Control = QWidget>
  Control& Main(const char* name) {
    return ControlOf<Control>(m_front->MainWindow(), name);
  }
  // Direct children only: a row's own button and label are nested deeper and would otherwise be
  // counted as rows.
  QList<QWidget*> Rows() { return Main("branches_hl").findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

  // Initialised before the other members, so it holds the directory from before any front end ran.
  const fs::path m_callerDirectory = fs::current_path();
  Quovera::test::StandinBucket m_bucket;
  Quovera::test::ProgramFolder m_program{"qtfrontend-program"};
  standin::TempFolder m_games{"qtfrontend-games"};
  Quovera::test::LogCapture m_log;
  std::unique_ptr<test::QtFrontEnd> m_front;
};

TEST_F(QtFrontEndTest, TheWindowsAreFramelessOwnedByTheHiddenBaseWindowAndNamedAfterTheirClasses) {
  test::QtFrontEnd& front = Start();
  struct Expected {
    const View::SkinnedWindow& window;
    const char* objectName;
    const char* title;
  };
  // The alert's object name is the same text as its title, unlike the names of the other two
  // windows.
  const Expected windows[] = {{front.MainWindow(), "main_view", "Vortana工具包"},
                              {front.ProgressWindow(), "progress_view", "Vortana工具包 - 进度"},
                              {front.AlertWindow(), "Vortana工具包 - 提示", "Vortana工具包 - 提示"}};
  for (const Expected& expected : windows) {
    QWidget* window = expected.window.Widget();
    ASSERT_NE(window, nullptr) << expected.objectName;
    EXPECT_EQ(window->objectName(), QString(expected.objectName));
    EXPECT_EQ(window->windowTitle(), QString(expected.title));
    // A Qt widget with a parent is normally embedded in it; these have to stay windows of their
    // own, with the parent as owner.
    EXPECT_TRUE(window->isWindow());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint) << expected.objectName;
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint) << expected.objectName;
    EXPECT_FALSE(window->windowIcon().isNull()) << expected.objectName;
    ASSERT_NE(window->parentWidget(), nullptr);
    EXPECT_EQ(window->parentWidget()->objectName(), QString("arvendel_basewnd"));
    EXPECT_EQ(window->parentWidget()->windowTitle(), QString("arvendel_base"));
    EXPECT_FALSE(window->parentWidget()->isVisible());
  }
  // Only the main window shows after start-up, centred on its screen.
  QWidget& main = *front.MainWindow().Widget();
  EXPECT_TRUE(main.isVisible());
  EXPECT_FALSE(front.ProgressWindow().Widget()->isVisible());
  EXPECT_FALSE(front.AlertWindow().Widget()->isVisible());
  // The centre is compared with the available area, which leaves out panels and docks, and not
  // with the full screen.
  EXPECT_EQ(main.geometry().center(), main.screen()->availableGeometry().center());
}

TEST_F(QtFrontEndTest, InsideTheGameTheChosenRowIsWhatTheSwitchButtonStarts) {
  // This has to come before Start: the state is expected to be ready straight after start-up,
  // without a folder being picked.
  Quovera::test::MakeGameFolder(m_program.Root(), {});
  test::QtFrontEnd& front = Start();
  ASSERT_EQ(front.Manager().State(), AppState::kReady);
  EXPECT_EQ(Main<QLabel>("version_txt").text(), QString("正式服 v3.1.2.7"));
  // Three branches are configured and the installed one is not offered as a target, which leaves
  // two.
  ASSERT_EQ(Rows().size(), 2);
  test::SaveDesktopScreenshot("state-ready-internal");

  // Item 0 of a row's layout is the option button; item 1 is its label.
  auto* second = qobject_cast<View::SkinRadio*>(Rows()[1]->layout()->itemAt(0)->widget());
  ASSERT_NE(second, nullptr);
  second->click();
  Main<QPushButton>("switch_btn").click();
  // The click starts work in the background; it is finished here, before the controller is read
  // and before the fixture takes the front end down.
  front.Manager().WaitForTasks();
  EXPECT_EQ(front.Manager().Main()->TargetBranchId(), "vortana-test");
}

// Answers the folder dialog once it shows: picks folder, or cancels when folder is empty.
void AnswerFolderDialog(const std::string& folder, QString& title, QString& start) {
  // The dialog is modal, so the click that opens it does not return until it is closed. The answer
  // therefore has to come from a timer armed beforehand, which fires inside the dialog's own event
  // loop. The lambda copies folder but refers to title and start, so the caller's strings have to
  // live until the dialog has been answered.
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, folder, &title, &start] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    // A tick before the dialog is up finds no modal file dialog; the timer keeps running and tries
    // again 10 ms later.
    if (dialog == nullptr) return;
    // Stopped before the dialog is answered, so no further tick can answer it again. The timer is
    // still emitting the signal that runs this lambda, hence deleteLater and not delete.
    timer->stop();
    timer->deleteLater();
    // Read before the dialog closes; the test compares both after the click returns.
    title = dialog->windowTitle();
    start = dialog->directory().absolutePath();
    if (folder.empty()) {
      dialog->reject();
    } else {
      dialog->setDirectory(QString::fromStdString(folder));
      // accept is protected in QFileDialog but public in QDialog. The cast gets past the access
      // check, and as the function is virtual the file dialog's own version still runs.
      static_cast<QDialog*>(dialog)->accept();
    }
  });
  timer->start(10);
}

TEST_F(QtFrontEndTest, TheBrowseButtonDetectsThePickedFolderAndTheRootWhenCancelled) {
  test::QtFrontEnd& front = Start();
  ASSERT_EQ(front.Manager().State(), AppState::kNoClient);
  EXPECT_TRUE(Main("warning_txt").isVisible());
  EXPECT_TRUE(Main("browse_btn").isEnabled());
  test::SaveDesktopScreenshot("state-noclient-internal");

  QString title;
  QString start;
  // Armed before the click; after it would be too late, as the click would wait for an answer that
  // nobody gives.
  AnswerFolderDialog("", title, start);
  Main<QPushButton>("browse_btn").click();
  EXPECT_EQ(title, QString("选择Vortana安装目录"));
  EXPECT_EQ(start, QString("/"));
  // Cancelling does not skip detection: it runs on the root, the folder where the dialog started,
  // and finds no client there.
  EXPECT_EQ(front.Manager().LastStatus().candidate, "/");
  EXPECT_EQ(front.Manager().State(), AppState::kNoClient);

  const std::string game = Game("picked");
  AnswerFolderDialog(game, title, start);
  Main<QPushButton>("browse_btn").click();
  EXPECT_EQ(front.Manager().State(), AppState::kReady);
  EXPECT_EQ(front.Manager().LastStatus().gameFolder, game);
  // The expected text is computed, because the length of the temporary folder's path decides
  // whether it is shortened.
  EXPECT_EQ(Main<QLabel>("path_txt").text(), QString::fromStdString(ViewModel::ShortenedPath(game)));
  EXPECT_TRUE(Main("version_txt").isVisible());
  EXPECT_EQ(Rows().size(), 2);
}

TEST_F(QtFrontEndTest, WindowOperationsFromOtherThreadsRunOnTheUiThreadInTheirOrder) {
  Quovera::test::MakeGameFolder(m_program.Root(), {});
  test::QtFrontEnd& front = Start();
  UIManager& manager = front.Manager();
  std::thread worker([&manager] {
    manager.Progress()->Refresh(true);
    manager.Progress()->Show(true);
    manager.Main()->Show(false);
    manager.Progress()->Update("正在转换为测试服: 初始化...", 1);
    manager.Progress()->Update("正在转换为测试服: 正在下载...", 50);
    manager.Progress()->ShowStatus("正在转换为测试服: 正在取消...");
    manager.Alert()->ShowMessage("转换取消", AlertMode::kAfterFailure);
  });
  // This thread handles no events while it waits, so the join returns only because none of the
  // worker's calls waits for the UI thread; a blocking call would hang here.
  worker.join();
  // Nothing has touched a window yet: each operation waits for the UI thread.
  QWidget& progress = *front.ProgressWindow().Widget();
  EXPECT_FALSE(progress.isVisible());
  EXPECT_TRUE(front.MainWindow().Widget()->isVisible());
  EXPECT_EQ(ControlOf<QLabel>(front.ProgressWindow(), "intro_txt").text(), QString("正在初始化..."));
  // The alert's mode is part of the queued operation too: it changes together with the window and
  // not at the moment of the call.
  EXPECT_EQ(manager.Alert()->Mode(), AlertMode::kNone);

  // Runs all that the worker queued. The checks below can tell the order: the label has to hold
  // the last text sent, and the main window has to be hidden.
  test::ProcessQueuedEvents();
  EXPECT_TRUE(progress.isVisible());
  EXPECT_FALSE(front.MainWindow().Widget()->isVisible());
  EXPECT_EQ(ControlOf<QLabel>(front.ProgressWindow(), "intro_txt").text(), QString("正在转换为测试服: 正在取消..."));
  // The bar and the percentage keep the 50 of the last Update, as ShowStatus replaces the text
  // alone.
  EXPECT_EQ(ControlOf<QProgressBar>(front.ProgressWindow(), "progress").value(), 50);
  EXPECT_EQ(ControlOf<QLabel>(front.ProgressWindow(), "percent_txt").text(), QString("50%"));
  EXPECT_TRUE(front.AlertWindow().Widget()->isVisible());
  EXPECT_EQ(ControlOf<QLabel>(front.AlertWindow(), "desc_txt").text(), QString("转换取消"));
  EXPECT_EQ(manager.Alert()->Mode(), AlertMode::kAfterFailure);
}

TEST_F(QtFrontEndTest, ARunningGameIsReportedOverTheMainWindowUntilConfirmed) {
  const std::string game = Game("live");
  port::test::BackgroundProgram running;
  // A sleep of 60 seconds plays the running game: its argument list begins with the path of
  // Game.exe in the game folder. It has to be running before RefreshState looks.
  ASSERT_TRUE(running.Start("/bin/sleep", {game + "/Game.exe", "60"}));
  test::QtFrontEnd& front = Start();
  EXPECT_TRUE(front.Manager().RefreshState(game));
  // Lets pending window operations run before the alert is checked.
  test::ProcessQueuedEvents();
  EXPECT_EQ(front.Manager().State(), AppState::kGameRunning);
  QWidget& alert = *front.AlertWindow().Widget();
  EXPECT_TRUE(alert.isVisible());
  EXPECT_TRUE(front.MainWindow().Widget()->isVisible());
  EXPECT_EQ(ControlOf<QLabel>(front.AlertWindow(), "desc_txt").text(), QString("请先关闭游戏再运行工具。"));
  EXPECT_EQ(ControlOf<QLabel>(front.AlertWindow(), "title_txt").text(), QString("提示信息"));
  test::SaveDesktopScreenshot("state-gamerunning");

  ControlOf<QPushButton>(front.AlertWindow(), "confirm_btn").click();
  EXPECT_FALSE(alert.isVisible());
  EXPECT_TRUE(front.MainWindow().Widget()->isVisible());
  EXPECT_EQ(front.Manager().State(), AppState::kGameRunning) << "confirming only hides the alert";
}

// Sends the event directly to target, so it is handled before the call returns. The global
// position is worked out from where the window is at that moment.
void SendMouse(QWidget& target, QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(local), QPointF(target.mapToGlobal(local)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(&target, &event);
}

// Presses at grip's point (5, 5), moves the pointer by (40, 30) and lets go.
void Drag(QWidget& grip) {
  // The global distance from press to move is (45 - 5, 35 - 5) = (40, 30). Once the window has
  // followed, the release at the same local point lies another (40, 30) further on the screen, so
  // it must not move the window again.
  SendMouse(grip, QEvent::MouseButtonPress, {5, 5}, Qt::LeftButton);
  SendMouse(grip, QEvent::MouseMove, {45, 35}, Qt::LeftButton);
  SendMouse(grip, QEvent::MouseButtonRelease, {45, 35}, Qt::NoButton);
}

TEST_F(QtFrontEndTest, PressingAnywhereButOnAButtonDragsTheWindow) {
  test::QtFrontEnd& front = Start();
  QWidget& main = *front.MainWindow().Widget();
  // Positions are compared with this one, because the centred starting place depends on the
  // screen.
  const QPoint placed = main.pos();
  Drag(Main("title_txt"));
  EXPECT_EQ(main.pos(), placed + QPoint(40, 30));
  Drag(Main("section1_vl"));
  // The second drag adds to the first: 40 + 40 and 30 + 30.
  EXPECT_EQ(main.pos(), placed + QPoint(80, 60));

  // The switch button is disabled without a client: it still keeps its presses.
  ASSERT_FALSE(Main("switch_btn").isEnabled());
  Drag(Main("switch_btn"));
  Drag(Main("minimize_btn"));
  EXPECT_EQ(main.pos(), placed + QPoint(80, 60));
  EXPECT_FALSE(main.isMinimized()) << "a press dragged off a button is no click";

  Main<QPushButton>("minimize_btn").click();
  EXPECT_TRUE(main.isMinimized());
  // Showing restores the minimised window and also discards the (80, 60) it was dragged by, as the
  // centre check below requires.
  front.Manager().Main()->Show(true);
  EXPECT_FALSE(main.isMinimized());
  EXPECT_EQ(main.geometry().center(), main.screen()->availableGeometry().center()) << "shown again, centred";
}

// Runs the event loop until the program asks it to end; false when it does not within 20 s.
bool EventLoopEnds() {
  // Ends a loop that nobody else ends, so a lost exit request fails the test instead of hanging
  // it. Its exit code 1 tells it from the program's own exit, which returns 0. As a local object
  // the timer is gone when the function returns.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  guard.start(20000);
  return QCoreApplication::exec() == 0;
}

TEST_F(QtFrontEndTest, EveryCloseButtonAndACloseByTheWindowSystemEndTheProgram) {
  struct Case {
    const char* what;
    void (*close)(test::QtFrontEnd&);
  };
  // click also works on a button whose window is hidden, so the progress window and the alert need
  // not be shown first.
  const Case cases[] = {
      {"main close button",
       [](test::QtFrontEnd& front) { ControlOf<QPushButton>(front.MainWindow(), "close_btn").click(); }},
      {"progress close button",
       [](test::QtFrontEnd& front) { ControlOf<QPushButton>(front.ProgressWindow(), "close_btn").click(); }},
      {"alert close button",
       [](test::QtFrontEnd& front) { ControlOf<QPushButton>(front.AlertWindow(), "close_btn").click(); }},
      {"window system", [](test::QtFrontEnd& front) { front.MainWindow().Widget()->close(); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Each case needs a new program, as an exit requested in one case would satisfy the next.
    test::QtFrontEnd& front = Start();
    test.close(front);
    // The close comes before the event loop starts, and Qt ignores an exit called before exec; the
    // request therefore has to be still pending when the loop begins.
    EXPECT_TRUE(EventLoopEnds());
    EXPECT_TRUE(front.Factory().Exit().Requested());
    EXPECT_TRUE(front.MainWindow().Widget()->isVisible()) << "a close request does not hide the window itself";
  }
}

}  // namespace
}  // namespace Arvendel
