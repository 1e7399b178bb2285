// What every visible window of a front end offers its view model.
#pragma once

#include "arvendel/app/basewindow.h"

namespace Arvendel::View {

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the window owned by owner; true when it exists.
  virtual bool Create(BaseWindow& owner) = 0;
  // true: show it, make it the foreground window, bring it to the top and centre it;
  // false: hide it.
  virtual void Show(bool visible) = 0;

 protected:
  Window() = default;
};

}  // namespace Arvendel::View
