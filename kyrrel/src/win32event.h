// An event object for the preload thread: manual or automatic reset, waited on with a
// time limit. A thin face over the platform's event.
#pragma once

#include <cstdint>

#include "port/event.h"

namespace kyrrel {

class Win32Event {
 public:
  Win32Event(bool manualReset, bool initialState)
      : m_event(manualReset ? port::Event::ResetMode::kManual : port::Event::ResetMode::kAuto, initialState) {}
  void Set() { m_event.Set(); }
  void Reset() { m_event.Reset(); }
  // True when the event was (or became) signalled within the time limit.
  bool Wait(uint32_t milliseconds) { return m_event.Wait(milliseconds) == port::Event::WaitResult::kSignalled; }

 private:
  port::Event m_event;
};

}  // namespace kyrrel
