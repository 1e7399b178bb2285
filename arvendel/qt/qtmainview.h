// The main window on Qt: installed version, branch choices, switch button and, in the
// internal edition, the game folder with its browse button. Skin "main/main.ui".
#pragma once

#include <QButtonGroup>
#include <QPointer>
#include <optional>
#include <string>

#include "arvendel/app/view/mainview.h"
#include "arvendel/app/viewmodel/mainviewmodel.h"
#include "programexit.h"
#include "skinnedwindow.h"

namespace Arvendel::View {

class QtMainView final : public MainView {
 public:
  static constexpr WindowSpec kSpec{"main_view", "Vortana工具包", "main/main.ui"};
  static constexpr const char* kFolderDialogTitle = "选择Vortana安装目录";
  static constexpr const char* kFolderDialogStart = "/";
  // The step between two branch rows.
  static constexpr int kRowStep = 72;

  QtMainView(SkinLoader& skins, ProgramExit& exit);

  // The view model that owns this view and receives its clicks.
  void Bind(ViewModel::MainViewModel& viewModel) { m_viewModel = &viewModel; }

  bool Create(BaseWindow& owner) override;
  void Show(bool visible) override { m_window.Show(visible); }
  void Render(const ViewModel::MainWindowContent& content) override;

  const SkinnedWindow& Window() const { return m_window; }

 private:
  void InitControls();
  void ApplyLayout(bool internalEdition);
  void AlignTexts(bool internalEdition);
  void SetPath(const std::optional<std::string>& path);
  void ClearBranches();
  void AddBranch(const ViewModel::BranchRow& row);

  void OnSwitchClicked();
  void OnBrowseClicked();

  SkinLoader& m_skins;
  ProgramExit& m_exit;
  SkinnedWindow m_window;
  ViewModel::MainViewModel* m_viewModel = nullptr;  // owns this view
  QPointer<QButtonGroup> m_branchGroup;             // the rows' option buttons, group "gp"
};

}  // namespace Arvendel::View
