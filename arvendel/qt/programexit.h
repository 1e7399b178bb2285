// How the program ends: every close button and every close request of the window
// system asks here. A running switch is cancelled, and the event loop ends only once no
// switch task runs any more, so nothing a switch still uses is destroyed under it.
#pragma once

#include <atomic>
#include <thread>

#include "uithreaddispatcher.h"

namespace Arvendel {
class UIManager;
}

namespace Arvendel::View {

class ProgramExit {
 public:
  explicit ProgramExit(UiThreadDispatcher& ui) : m_ui(ui) {}
  ~ProgramExit();  // waits for the wait it started
  ProgramExit(const ProgramExit&) = delete;
  ProgramExit& operator=(const ProgramExit&) = delete;

  // Cancels manager's switch when one runs and ends the event loop once every switch
  // task of manager has ended; the event loop keeps running until then. Later requests change nothing. UI thread.
  void Request(UIManager& manager);
  // Whether the program is ending: nothing new may start.
  bool Requested() const { return m_requested.load(); }

 private:
  UiThreadDispatcher& m_ui;
  std::atomic<bool> m_requested{false};
  std::jthread m_waiter;
};

}  // namespace Arvendel::View
