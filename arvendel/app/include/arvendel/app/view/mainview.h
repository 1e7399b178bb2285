// The main window's widget side: it shows what its view model worked out.
#pragma once

#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/window.h"
#include "arvendel/app/viewmodel/mainwindowcontent.h"

namespace Arvendel::View {

class MainView : public Window {
 public:
  // Shows content: every text, visibility, enabled state and branch row of the window.
  virtual void Render(const ViewModel::MainWindowContent& content) = 0;

 private:
  LifecycleTrace m_trace{"MainView"};
};

}  // namespace Arvendel::View
