// Helpers of the window tests: the application object on Qt's offscreen platform (made
// once per test program), screenshots, and waiting on the event loop.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace Arvendel::test {

// The skin archive the build packs beside the program.
std::string BuiltSkinArchive();

// Writes a picture of window to <screenshot folder>/<name>.png and returns the path;
// fails the current test when it cannot.
std::string SaveScreenshot(QWidget& window, const std::string& name);
// The same for what a screen shows: every visible window at its place, the active one
// on top, over a plain desktop.
std::string SaveDesktopScreenshot(const std::string& name);

// Runs the event loop until done() holds or timeoutMs passes; whether done() held.
bool ProcessEventsUntil(const std::function<bool()>& done, int timeoutMs = 10000);
// Runs every event queued so far.
void ProcessQueuedEvents();

}  // namespace Arvendel::test
