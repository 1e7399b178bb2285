// Hands window operations to the UI thread. Every operation that an engine or task
// thread asks of a window, and every notification of the application, goes through the
// one dispatcher of the program, so they run on the UI thread in the order they were
// asked for; an operation asked for on the UI thread runs at once.
#pragma once

#include <QObject>
#include <functional>

namespace Arvendel::View {

class UiThreadDispatcher : public QObject {
  Q_OBJECT

 public:
  // Lives on the thread that makes it: the UI thread.
  UiThreadDispatcher() = default;

  // Runs operation on the UI thread: at once when called there, otherwise queued behind
  // every operation queued before it. Thread-safe. Queued operations that have not run
  // when the dispatcher goes are dropped.
  void Run(std::function<void()> operation);

  bool OnUiThread() const;
};

}  // namespace Arvendel::View
