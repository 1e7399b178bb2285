// The progress window's widget side.
#pragma once

#include <string>

#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/window.h"

namespace Arvendel::View {

class ProgressView : public Window {
 public:
  // Bar hidden at 0, status text 109 "正在初始化...", percentage hidden.
  virtual void Reset() = 0;
  // Status text (UTF-8), bar at percent of 100 (shown), percentage label "<percent>%"
  // (shown).
  virtual void Update(const std::string& text, int percent) = 0;
  // Status text only; bar and percentage stay.
  virtual void ShowStatus(const std::string& text) = 0;

 private:
  LifecycleTrace m_trace{"ProgressView"};
};

}  // namespace Arvendel::View
