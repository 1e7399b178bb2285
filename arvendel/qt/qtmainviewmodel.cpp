/*
 * Passes each call through the dispatcher to the base class, named explicitly so that the virtual
 * override is not dispatched again.
 */
#include "qtmainviewmodel.h"

namespace Arvendel::View {

void QtMainViewModel::Show(bool visible) {
  m_ui.RunFor(*this, [visible](QtMainViewModel& self) { self.MainViewModel::Show(visible); });
}

void QtMainViewModel::Refresh(bool gameFound) {
  m_ui.RunFor(*this, [gameFound](QtMainViewModel& self) { self.MainViewModel::Refresh(gameFound); });
}

}  // namespace Arvendel::View
