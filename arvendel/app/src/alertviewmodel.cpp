/*
 * Fills the alert dialog, shows it and carries out its confirm button. Each alert stores a mode
 * along with its texts; the success and failure alerts are two-line alerts with a fixed mode.
 * Confirming reads that mode back to decide whether to detect again, show the main window and
 * start the launcher.
 */
#include "arvendel/app/viewmodel/alertviewmodel.h"

#include "arvendel/app/uimanager.h"
#include "quoveralib/stringtable.h"

namespace Arvendel::ViewModel {
namespace {

std::wstring Title(bool infoTitle) {
  return Quovera::LoadWideText(infoTitle ? Quovera::IDS_INFO_TITLE : Quovera::IDS_TOOLKIT_TITLE);
}

}  // namespace

AlertViewModel::AlertViewModel(std::unique_ptr<View::AlertView> view) : m_view(std::move(view)) {}

bool AlertViewModel::Create(View::BaseWindow& owner) { return m_view->Create(owner); }

void AlertViewModel::Show(bool visible) { m_view->Show(visible); }

void AlertViewModel::Refresh(bool) {}

void AlertViewModel::ShowMessage(const std::wstring& text, AlertMode mode) {
  // Stored before the window appears, so that confirming at once already finds this alert's mode.
  m_mode.store(mode);
  m_view->SetTexts(Title(true), text, std::nullopt);
  Show(true);
}

void AlertViewModel::ShowTexts(const std::wstring& desc, const std::wstring& desc1, bool infoTitle, AlertMode mode) {
  m_mode.store(mode);
  m_view->SetTexts(Title(infoTitle), desc, desc1);
  Show(true);
}

void AlertViewModel::ShowSuccess() {
  ShowTexts(Quovera::LoadWideText(Quovera::IDS_SWITCH_DONE), Quovera::LoadWideText(Quovera::IDS_CONFIRM_TO_PLAY),
            false, AlertMode::kAfterSuccess);
}

void AlertViewModel::ShowFailure() {
  ShowTexts(Quovera::LoadWideText(Quovera::IDS_SWITCH_FAILED), Quovera::LoadWideText(Quovera::IDS_FAILURE_ADVICE),
            false, AlertMode::kAfterFailure);
}

void AlertViewModel::OnConfirm() {
  // Read once up front: an alert raised during the detection below cannot change what this
  // confirmation does.
  const AlertMode mode = m_mode.load();
  Show(false);
  if (mode == AlertMode::kNone) return;
  // nullopt detects from the folder already known; the main window follows whatever the result.
  Manager().RefreshState(std::nullopt);
  Manager().Main()->Show(true);
  if (mode == AlertMode::kAfterSuccess) Manager().LaunchGame();
}

}  // namespace Arvendel::ViewModel
