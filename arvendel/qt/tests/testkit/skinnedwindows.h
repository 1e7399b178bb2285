// The skinned windows over the built skin archive, without a controller: for tests that
// show what a window makes of the contract's calls.
#pragma once

#include <QLabel>
#include <memory>

#include "qtbasewnd.h"
#include "qtviewfactory.h"
#include "skinarchive.h"

namespace Arvendel::test {

class SkinnedWindows {
 public:
  SkinnedWindows();

  View::QtViewFactory& Factory() { return m_factory; }
  View::QtBaseWnd& Base() { return m_base; }

 private:
  View::SkinArchive m_archive;
  View::QtViewFactory m_factory;
  View::QtBaseWnd m_base;
};

// The control name of window, failing the current test when the skin has none.
template <class Control = QWidget>
Control& ControlOf(const View::SkinnedWindow& window, const char* name) {
  Control* control = window.Find<Control>(name);
  if (control == nullptr) throw std::runtime_error(std::string("the skin has no control ") + name);
  return *control;
}

}  // namespace Arvendel::test
