#include "arvendel/app/viewmodel/progressviewmodel.h"

#include "arvendel/app/stringtable.h"
#include "arvendel/app/uimanager.h"

namespace Arvendel::ViewModel {

ProgressViewModel::ProgressViewModel(std::unique_ptr<View::ProgressView> view, App::Executor ui)
    : ArvendelViewModel(std::move(ui)), m_view(std::move(view)) {}

bool ProgressViewModel::Create(View::BaseWindow& owner) {
  if (!m_view->Create(owner)) return false;
  m_view->Reset();
  return true;
}

void ProgressViewModel::Show(bool visible) {
  OnUiThread([this, visible] { m_view->Show(visible); });
}

void ProgressViewModel::Refresh(bool) {
  OnUiThread([this] { m_view->Reset(); });
}

void ProgressViewModel::SetTarget(const Quovera::BranchInfo& target) {
  m_target = target;
  m_finalApplied.store(false);
}

std::string ProgressViewModel::GetTitlePrefix() const {
  return std::string(LoadText(IDS_SWITCHING_TO)) + m_target.Name + ": ";
}

void ProgressViewModel::Update(const std::string& text, int percent) {
  OnUiThread([this, text, percent] { m_view->Update(text, percent); });
}

void ProgressViewModel::ShowStatus(const std::string& text) {
  OnUiThread([this, text] { m_view->ShowStatus(text); });
}

void ProgressViewModel::Finish(bool ok) {
  Show(false);
  if (ok) {
    Manager().Alert()->ShowSuccess();
  } else {
    Manager().Alert()->ShowFailure();
  }
}

void ProgressViewModel::OnCancel() { Manager().CancelSwitch(); }

// exchange reads the old value and sets the flag in one atomic step, so the first final record
// gets true and later ones get false until SetTarget.
bool ProgressViewModel::ClaimFinalRecord() { return !m_finalApplied.exchange(true); }

}  // namespace Arvendel::ViewModel
