/*
 * Wraps each window operation in a closure that the dispatcher runs for this object, where the
 * base class does the work. The base call is qualified because a plain virtual call would come
 * back here and be dispatched again.
 */
#include "qtprogressviewmodel.h"

namespace Arvendel::View {

void QtProgressViewModel::Show(bool visible) {
  m_ui.RunFor(*this, [visible](QtProgressViewModel& self) { self.ProgressViewModel::Show(visible); });
}

void QtProgressViewModel::Refresh(bool gameFound) {
  m_ui.RunFor(*this, [gameFound](QtProgressViewModel& self) { self.ProgressViewModel::Refresh(gameFound); });
}

void QtProgressViewModel::Update(const std::wstring& text, int percent) {
  // The closure holds its own copy of text and does not depend on the caller's string.
  m_ui.RunFor(*this, [text, percent](QtProgressViewModel& self) { self.ProgressViewModel::Update(text, percent); });
}

void QtProgressViewModel::ShowStatus(const std::wstring& text) {
  m_ui.RunFor(*this, [text](QtProgressViewModel& self) { self.ProgressViewModel::ShowStatus(text); });
}

void QtProgressViewModel::Finish(bool ok) {
  m_ui.RunFor(*this, [ok](QtProgressViewModel& self) { self.ProgressViewModel::Finish(ok); });
}

}  // namespace Arvendel::View
