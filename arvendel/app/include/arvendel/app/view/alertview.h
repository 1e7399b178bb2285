// The alert dialog's widget side.
#pragma once

#include <optional>
#include <string>

#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/window.h"

namespace Arvendel::View {

class AlertView : public Window {
 public:
  // The title and one line, or two lines when desc1 is given (the first line then sits
  // higher). Texts in UTF-8.
  virtual void SetTexts(const std::string& title, const std::string& desc, const std::optional<std::string>& desc1) = 0;

 private:
  LifecycleTrace m_trace{"AlertView"};
};

}  // namespace Arvendel::View
