/*
 * Shows one alert at a time and runs what follows its confirmation. A show call stores the alert's
 * mode, fills the texts and makes the view visible, in that order on the UI executor. The confirm
 * handler later reads the mode to decide whether the main window returns and the game starts.
 */
#include "arvendel/app/viewmodel/alertviewmodel.h"

#include "arvendel/app/stringtable.h"
#include "arvendel/app/uimanager.h"

namespace Arvendel::ViewModel {
namespace {

std::string Title(bool infoTitle) { return std::string(LoadText(infoTitle ? IDS_INFO_TITLE : IDS_TOOLKIT_TITLE)); }

std::string Text(TextId id) { return std::string(LoadText(id)); }

}  // namespace

AlertViewModel::AlertViewModel(std::unique_ptr<View::AlertView> view, App::Executor ui)
    : ArvendelViewModel(std::move(ui)), m_view(std::move(view)) {}

bool AlertViewModel::Create(View::BaseWindow& owner) { return m_view->Create(owner); }

void AlertViewModel::Show(bool visible) {
  OnUiThread([this, visible] { m_view->Show(visible); });
}

void AlertViewModel::Refresh(bool) {}

void AlertViewModel::ShowMessage(const std::string& text, AlertMode mode) {
  OnUiThread([this, text, mode] {
    // Stored before the window appears, so that a click on confirm finds the mode of the alert on
    // screen.
    m_mode.store(mode);
    m_view->SetTexts(Title(true), text, std::nullopt);
    Show(true);
  });
}

void AlertViewModel::ShowTexts(const std::string& desc, const std::string& desc1, bool infoTitle, AlertMode mode) {
  OnUiThread([this, desc, desc1, infoTitle, mode] {
    m_mode.store(mode);
    m_view->SetTexts(Title(infoTitle), desc, desc1);
    Show(true);
  });
}

void AlertViewModel::ShowSuccess() {
  ShowTexts(Text(IDS_SWITCH_DONE), Text(IDS_CONFIRM_TO_PLAY), false, AlertMode::kAfterSuccess);
}

void AlertViewModel::ShowFailure() {
  ShowTexts(Text(IDS_SWITCH_FAILED), Text(IDS_FAILURE_ADVICE), false, AlertMode::kAfterFailure);
}

void AlertViewModel::OnConfirm() {
  const AlertMode mode = m_mode.load();
  Show(false);
  // A plain message only closes; the windows behind it stay as they were.
  if (mode == AlertMode::kNone) return;
  Manager().RefreshState(std::nullopt);
  Manager().Main()->Show(true);
  if (mode == AlertMode::kAfterSuccess) Manager().LaunchGame();
}

}  // namespace Arvendel::ViewModel
