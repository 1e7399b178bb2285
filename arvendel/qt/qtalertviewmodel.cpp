/*
 * Passes each alert operation to the UI thread dispatcher and runs the base class's version there.
 * The texts are captured by copy, so the queued work does not depend on the caller's strings.
 */
#include "qtalertviewmodel.h"

namespace Arvendel::View {

void QtAlertViewModel::Show(bool visible) {
  // The qualified call matters: a plain Show would reach this override again and dispatch without
  // end.
  m_ui.RunFor(*this, [visible](QtAlertViewModel& self) { self.AlertViewModel::Show(visible); });
}

void QtAlertViewModel::ShowMessage(const std::wstring& text, AlertMode mode) {
  m_ui.RunFor(*this, [text, mode](QtAlertViewModel& self) { self.AlertViewModel::ShowMessage(text, mode); });
}

void QtAlertViewModel::ShowTexts(const std::wstring& desc, const std::wstring& desc1, bool infoTitle, AlertMode mode) {
  m_ui.RunFor(*this, [desc, desc1, infoTitle, mode](QtAlertViewModel& self) {
    self.AlertViewModel::ShowTexts(desc, desc1, infoTitle, mode);
  });
}

void QtAlertViewModel::ShowSuccess() {
  m_ui.RunFor(*this, [](QtAlertViewModel& self) { self.AlertViewModel::ShowSuccess(); });
}

void QtAlertViewModel::ShowFailure() {
  m_ui.RunFor(*this, [](QtAlertViewModel& self) { self.AlertViewModel::ShowFailure(); });
}

}  // namespace Arvendel::View
