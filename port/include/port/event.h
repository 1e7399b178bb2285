// An event object in the manner of Win32 events: manual or automatic reset, an initial
// state, and waits with a timeout. All methods are thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace port {

class Event {
 public:
  enum class ResetMode { kManual, kAuto };
  enum class WaitResult { kSignalled, kTimeout };
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  Event(ResetMode mode, bool initiallySignalled);
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Signals the event. A manual-reset event wakes every waiter and stays signalled until
  // Reset; an automatic-reset event releases exactly one waiter (now or the next to come).
  void Set();
  // Makes the event non-signalled.
  void Reset();
  // Waits up to timeoutMs milliseconds (kInfinite: no limit) for the signalled state. A
  // successful wait on an automatic-reset event consumes the signal.
  WaitResult Wait(uint32_t timeoutMs);

 private:
  const ResetMode mode_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

}  // namespace port
