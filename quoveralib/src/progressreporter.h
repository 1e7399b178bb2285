// The progress record of one switch with its lock, and the reporter: a thread of its own
// that hands copies of the record to the progress callback whenever it changed.
//
// Wake-ups are never lost: every change sets a flag under the lock, and the reporter
// waits for that flag rather than for a signal, so a change made while it delivers is
// seen at its next wait. Deliveries are at least `interval` apart (changes in between
// are reported together), except that the end of the switch is delivered at once; the
// last delivery always shows the final stage and result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "quoveralib/switchprogress.h"

namespace Quovera {

class ProgressReporter {
 public:
  explicit ProgressReporter(std::chrono::milliseconds interval) : m_interval(interval) {}
  ~ProgressReporter();  // waits for the reporter
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Changes the record under the lock and wakes the reporter. change must not block.
  // Once the switch has ended the record stays final: later changes are dropped.
  template <typename Change>
  void Update(Change&& change) {
    {
      std::lock_guard lock(m_lock);
      if (m_switchEnded) return;
      change(m_progress);
      m_changed = true;
    }
    m_wake.notify_one();
  }
  SwitchProgress Snapshot() const;

  // Starts the reporter thread, which calls callback(copy, context) for each delivery.
  void Start(ProgressCallback callback, void* context);
  // Sets the final record (Cancelled after a cancellation request, else Finished, with
  // result) and ends the switch: the reporter delivers it and stops. Waits for that.
  void End(bool result);

 private:
  void Run();

  const std::chrono::milliseconds m_interval;
  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  SwitchProgress m_progress;
  bool m_changed = false;
  bool m_switchEnded = false;
  ProgressCallback m_callback;
  void* m_context = nullptr;
  std::jthread m_thread;
};

}  // namespace Quovera
