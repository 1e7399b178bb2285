/*
 * Checks how port::Event keeps and consumes its signal in manual and automatic mode, first on one
 * thread with zero timeouts and then with three waiting threads. The threaded tests signal the
 * event and watch a shared counter of released waiters.
 */
#include "port/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace port {
namespace {

using Mode = Event::ResetMode;
using Result = Event::WaitResult;

TEST(EventTest, InitialStateAndResetModes) {
  Event manual(Mode::kManual, true);
  EXPECT_EQ(manual.Wait(0), Result::kSignalled);
  EXPECT_EQ(manual.Wait(0), Result::kSignalled);  // stays signalled
  manual.Reset();
  EXPECT_EQ(manual.Wait(0), Result::kTimeout);

  Event automatic(Mode::kAuto, true);
  EXPECT_EQ(automatic.Wait(0), Result::kSignalled);
  EXPECT_EQ(automatic.Wait(0), Result::kTimeout);  // the wait consumed the signal
  automatic.Set();
  automatic.Set();  // not counted
  EXPECT_EQ(automatic.Wait(0), Result::kSignalled);
  EXPECT_EQ(automatic.Wait(0), Result::kTimeout);

  Event unsignalled(Mode::kManual, false);
  EXPECT_EQ(unsignalled.Wait(100), Result::kTimeout);
}

// Starts three threads that wait (in 100 ms slices, like the preload thread) until the
// event lets them through.
class Waiters {
 public:
  explicit Waiters(Event& event) {
    for (int i = 0; i < 3; ++i)
      threads_.emplace_back([this, &event] {
        // A timeout only starts the next slice, so a thread leaves on kSignalled alone; in
        // automatic mode each one leaving uses up a signal.
        while (event.Wait(100) != Result::kSignalled) {
        }
        ++released_;
      });
  }
  ~Waiters() {
    // The threads use the event and this object's counter, so they must end before either goes. A
    // test has to let all three through, or this join blocks.
    for (std::thread& t : threads_) t.join();
  }
  int released() const { return released_.load(); }
  void AwaitAtLeast(int count) const {
    while (released_.load() < count) std::this_thread::yield();
  }

 private:
  std::atomic<int> released_{0};
  std::vector<std::thread> threads_;
};

TEST(EventTest, ManualSetReleasesEveryWaiter) {
  Event event(Mode::kManual, false);
  // Declared after the event and so destroyed before it, which joins the threads while the event
  // still exists.
  Waiters waiters(event);
  event.Set();
  waiters.AwaitAtLeast(3);
  EXPECT_EQ(event.Wait(0), Result::kSignalled);
}

TEST(EventTest, AutoSetReleasesOneWaiterPerSignal) {
  Event event(Mode::kAuto, false);
  Waiters waiters(event);
  event.Set();
  waiters.AwaitAtLeast(1);
  // The signal is consumed: the others keep timing out.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // The pause is longer than two 100 ms slices, time enough for a wrongly kept signal to release
  // another thread.
  EXPECT_EQ(waiters.released(), 1);
  EXPECT_EQ(event.Wait(0), Result::kTimeout);
  event.Set();
  waiters.AwaitAtLeast(2);
  EXPECT_EQ(waiters.released(), 2);
  // The third signal frees the last thread, which lets the joins in the destructor return.
  event.Set();
  waiters.AwaitAtLeast(3);
}

}  // namespace
}  // namespace port
