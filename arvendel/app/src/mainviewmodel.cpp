/*
 * Connects the main window to the controller. Creation and each detection build a complete content
 * value, which is stored and then handed to the view, so nothing is patched piecemeal. The switch
 * button settles on a branch id and passes it to the controller, which runs the switch as a task.
 */
#include "arvendel/app/viewmodel/mainviewmodel.h"

#include "arvendel/app/uimanager.h"
#include "port/text.h"
#include "quoveralib/qvlog.h"

namespace Arvendel::ViewModel {

MainViewModel::MainViewModel(std::unique_ptr<View::MainView> view) : m_view(std::move(view)) {}

bool MainViewModel::Create(View::BaseWindow& owner) {
  // Needs the manager to be set already; the edition read here shapes every later content.
  m_isInternal = Manager().IsInternalEdition();
  if (!m_view->Create(owner)) return false;
  Render(InitialContent(m_isInternal));
  return true;
}

void MainViewModel::Show(bool visible) { m_view->Show(visible); }

void MainViewModel::Refresh(bool gameFound) {
  const Quovera::QVManagement& engine = Manager().Engine();
  Render(ContentAfterDetection(m_isInternal, gameFound, engine.CurrentBranch().Name, engine.VersionText(),
                               engine.GamePath(), engine.GetSwitchBranches()));
}

void MainViewModel::OnSwitch(const std::optional<std::wstring>& selected) {
  if (selected) {
    m_targetBranchId = port::WideToAcp(*selected);
  } else {
    // With no selection the first branch offered is taken, the one whose name the public edition's
    // button shows.
    const std::vector<Quovera::BranchInfo> targets = Manager().Engine().GetSwitchBranches();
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
