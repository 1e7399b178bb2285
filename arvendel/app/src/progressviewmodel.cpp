/*
 * Feeds a progress window it owns with the texts and percentages of a running switch. SetTarget
 * has to come before a switch's records: it stores the branch named in the title prefix and
 * re-arms the claim that lets one final record per switch through. Finish hides the window before
 * the alert reports the result.
 */
#include "arvendel/app/viewmodel/progressviewmodel.h"

#include "arvendel/app/uimanager.h"
#include "port/text.h"
#include "quoveralib/stringtable.h"

namespace Arvendel::ViewModel {

ProgressViewModel::ProgressViewModel(std::unique_ptr<View::ProgressView> view) : m_view(std::move(view)) {}

bool ProgressViewModel::Create(View::BaseWindow& owner) {
  if (!m_view->Create(owner)) return false;
  m_view->Reset();
  return true;
}

void ProgressViewModel::Show(bool visible) { m_view->Show(visible); }

void ProgressViewModel::Refresh(bool) { m_view->Reset(); }

void ProgressViewModel::SetTarget(const Quovera::BranchInfo& target) {
  m_target = target;
  m_finalApplied.store(false);
}

std::wstring ProgressViewModel::GetTitlePrefix() const {
  return Quovera::LoadWideText(Quovera::IDS_SWITCHING_TO) + port::AcpToWide(m_target.Name) + L": ";
}

void ProgressViewModel::Update(const std::wstring& text, int percent) { m_view->Update(text, percent); }

void ProgressViewModel::ShowStatus(const std::wstring& text) { m_view->ShowStatus(text); }

void ProgressViewModel::Finish(bool ok) {
  Show(false);
  if (ok) {
    Manager().Alert()->ShowSuccess();
  } else {
    Manager().Alert()->ShowFailure();
  }
}

void ProgressViewModel::OnCancel() { Manager().CancelSwitch(); }

void ProgressViewModel::OnProgressRecord(const Quovera::SwitchProgress&) {}

// exchange reads the old value and sets the flag in one atomic step, so the first final record
// gets true and later ones get false until SetTarget.
bool ProgressViewModel::ClaimFinalRecord() { return !m_finalApplied.exchange(true); }

}  // namespace Arvendel::ViewModel
