/*
 * Compares the calling thread with the one this object belongs to, then calls the operation
 * directly or posts it to that thread's event loop.
 */
#include "uithreaddispatcher.h"

#include <QThread>

namespace Arvendel::View {

void UiThreadDispatcher::Run(std::function<void()> operation) {
  if (OnUiThread()) {
    operation();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(operation), Qt::QueuedConnection);
}

bool UiThreadDispatcher::OnUiThread() const { return QThread::currentThread() == thread(); }

}  // namespace Arvendel::View
