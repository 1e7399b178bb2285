/*
 * Feeds the main window: initial content on creation, then content worked out from the manager's
 * last status at each refresh. A click on the switch button settles the target branch and hands
 * its id to the manager.
 */
#include "arvendel/app/viewmodel/mainviewmodel.h"

#include "arvendel/app/uimanager.h"
#include "quoveralib/qvlog.h"

namespace Arvendel::ViewModel {

MainViewModel::MainViewModel(std::unique_ptr<View::MainView> view, App::Executor ui)
    : ArvendelViewModel(std::move(ui)), m_view(std::move(view)) {}

bool MainViewModel::Create(View::BaseWindow& owner) {
  // Fetched before the first Render, since the content depends on the edition.
  m_isInternal = Manager().IsInternalEdition();
  if (!m_view->Create(owner)) return false;
  Render(InitialContent(m_isInternal));
  return true;
}

void MainViewModel::Show(bool visible) {
  OnUiThread([this, visible] { m_view->Show(visible); });
}

void MainViewModel::Refresh(bool gameFound) {
  OnUiThread([this, gameFound] {
    // Read when the operation runs, not when Refresh is called, so a delayed refresh shows the
    // newest status.
    const App::Status& status = Manager().LastStatus();
    Render(ContentAfterDetection(m_isInternal, gameFound, status.branch.Name, status.version, status.gameFolder,
                                 status.targets));
  });
}

void MainViewModel::OnSwitch(const std::optional<std::string>& selected) {
  if (selected) {
    m_targetBranchId = *selected;
  } else {
    // Without a selection the first target counts, the one named on the public edition's button.
    const std::vector<Quovera::BranchInfo>& targets = Manager().LastStatus().targets;
    if (targets.empty()) {
      Quovera::QVLog::Instance().Error("[MainViewModel::OnSwitch] No branch to switch to");
      return;
    }
    m_targetBranchId = targets.front().Id;
  }
  Manager().StartSwitchTask(m_targetBranchId);
}

void MainViewModel::Render(MainWindowContent content) {
  m_content = std::move(content);
  m_view->Render(m_content);
}

}  // namespace Arvendel::ViewModel
