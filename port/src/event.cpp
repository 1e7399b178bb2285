/*
 * A waitable flag guarded by a mutex and a condition variable; the flag stays set until taken or
 * reset, so a Set made before the Wait is not lost.
 */
#include "port/event.h"

#include <chrono>

namespace port {

Event::Event(ResetMode mode, bool initiallySignalled) : mode_(mode), signalled_(initiallySignalled) {}

void Event::Set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  if (mode_ == ResetMode::kManual)
    changed_.notify_all();
  else
    changed_.notify_one();
}

void Event::Reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

Event::WaitResult Event::Wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  const auto isSignalled = [this] { return signalled_; };
  if (timeoutMs == kInfinite) {
    changed_.wait(lock, isSignalled);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), isSignalled)) {
    return WaitResult::kTimeout;
  }
  // Cleared under the same lock that saw it set, so one Set releases one waiter.
  if (mode_ == ResetMode::kAuto) signalled_ = false;
  return WaitResult::kSignalled;
}

}  // namespace port
