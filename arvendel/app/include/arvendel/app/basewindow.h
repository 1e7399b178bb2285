// The hidden top-level window that owns the three visible windows. A front end without
// windows has one that does nothing.
#pragma once

#include "arvendel/app/lifecycletrace.h"

namespace Arvendel::View {

class BaseWindow {
 public:
  virtual ~BaseWindow() = default;
  BaseWindow(const BaseWindow&) = delete;
  BaseWindow& operator=(const BaseWindow&) = delete;

  // Creates the window (title "arvendel_base", no owner) and hides it; true when it exists.
  virtual bool Create() = 0;

 protected:
  BaseWindow() = default;

 private:
  LifecycleTrace m_trace{"BaseWnd"};
};

}  // namespace Arvendel::View
