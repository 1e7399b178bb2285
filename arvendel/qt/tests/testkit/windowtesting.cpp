/*
 * Gives the window tests one application object, pictures of windows and two ways to run the event
 * loop. A global test environment creates the application before the first test and destroys it
 * after the last. Both screenshot functions drain queued events first, so a picture shows changes
 * still waiting in the queue. Save reports a failed write as a test failure but still returns the
 * path.
 */
#include "windowtesting.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace Arvendel::test {
namespace {

// The offscreen platform has no window stack: it says so on every raise(), which the
// tests call with every window they show.
QtMessageHandler g_qtHandler = nullptr;

// Drops that one exact text and passes everything else to the handler installed before, or to the
// error stream if there was none.
void SkipRaiseNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message == QLatin1String("This plugin does not support raise()")) return;
  if (g_qtHandler != nullptr) {
    g_qtHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

// The application object for the whole test program, on the offscreen platform.
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Qt reads the variable while QApplication is constructed, so it must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, hence the static storage.
    static int argc = 1;
    static char name[] = "arvendel_qt_tests";
    static char* argv[] = {name, nullptr};
    m_application = std::make_unique<QApplication>(argc, argv);
    g_qtHandler = qInstallMessageHandler(SkipRaiseNotice);
    // Tests hide and close windows freely; without this, closing the last one could end a running
    // exec().
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override { m_application.reset(); }

 private:
  std::unique_ptr<QApplication> m_application;
};

// Initialised before main runs the tests, which registers the environment in time. GoogleTest
// takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

std::string ScreenshotPath(const std::string& name) {
  std::filesystem::create_directories(ARVENDEL_SCREENSHOT_DIR);
  return std::string(ARVENDEL_SCREENSHOT_DIR) + "/" + name + ".png";
}

std::string Save(const QImage& image, const std::string& name) {
  const std::string path = ScreenshotPath(name);
  EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG")) << path;
  return path;
}

}  // namespace

std::string BuiltSkinArchive() { return ARVENDEL_SKIN_ARCHIVE; }

std::string SaveScreenshot(QWidget& window, const std::string& name) {
  ProcessQueuedEvents();
  return Save(window.grab().toImage(), name);
}

std::string SaveDesktopScreenshot(const std::string& name) {
  ProcessQueuedEvents();
  QScreen* screen = QGuiApplication::primaryScreen();
  QImage desktop(screen->geometry().size(), QImage::Format_RGB32);
  desktop.fill(QColor(0x4A, 0x55, 0x68));
  QPainter painter(&desktop);
  std::vector<QWidget*> windows;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window != QApplication::activeWindow()) windows.push_back(window);
  }
  // Added last, so it is painted over the others.
  if (QApplication::activeWindow() != nullptr && QApplication::activeWindow()->isVisible()) {
    windows.push_back(QApplication::activeWindow());
  }
  for (QWidget* window : windows) painter.drawPixmap(window->pos(), window->grab());
  painter.end();
  return Save(desktop, name);
}

bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    if (timer.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The short sleep keeps the wait from using a whole core while leaving other threads time to
    // work.
    QThread::msleep(2);
  }
  return true;
}

void ProcessQueuedEvents() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace Arvendel::test
