// Ctrl-C and SIGTERM for the commands that run a switch: the first request cancels it, a
// second ends the program at once (the game folder may then need another switch).
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "arvendel/app/application.h"
#include "port/terminationsignals.h"

namespace Arvendel::Cli {

// What the second request says before the program ends: a switch may leave the game
// folder incomplete.
inline constexpr const char* kStoppedDuringSwitch =
    "arvendel-cli: stopped at once; the game folder may need another switch to be complete";

// cancel runs on the signals' thread, for every first request; it must find what to
// cancel by itself (the command may be ending while it runs).
void CancelOnTermination(port::TerminationSignals& signals, std::ostream& err, std::function<void()> cancel,
                         std::string stoppedLine = kStoppedDuringSwitch);

// The application a command runs, for a termination request to cancel: set while the
// command runs. Shared with the handler, which may run while the command ends.
class RunningApplication {
 public:
  void Set(App::Application* app) {
    std::lock_guard lock(m_lock);
    m_app = app;
  }
  void Cancel() {
    std::lock_guard lock(m_lock);
    if (m_app != nullptr) m_app->Cancel();
  }

 private:
  std::mutex m_lock;
  App::Application* m_app = nullptr;
};

}  // namespace Arvendel::Cli
