#include "programexit.h"

#include <QCoreApplication>

#include "arvendel/app/uimanager.h"

namespace Arvendel::View {

ProgramExit::~ProgramExit() {
  if (m_waiter.joinable()) m_waiter.join();
}

void ProgramExit::Request(UIManager& manager) {
  if (m_requested.exchange(true)) return;
  // A running switch is cancelled: its progress window shows the cancelling until it ends.
  if (manager.IsSwitching()) manager.CancelSwitch();
  m_waiter = std::jthread([this, &manager] {
    manager.WaitForTasks();
    // exit, not quit: quit would ask each window to close, and the windows answer a
    // close request by asking here.
    m_ui.Run([] { QCoreApplication::exit(0); });
  });
}

}  // namespace Arvendel::View
