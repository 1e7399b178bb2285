// The alert dialog on Qt: a title, one or two lines and a confirm button. Skin
// "alert/alert.ui".
#pragma once

#include "arvendel/app/view/alertview.h"
#include "arvendel/app/viewmodel/alertviewmodel.h"
#include "programexit.h"
#include "skinnedwindow.h"

namespace Arvendel::View {

class QtAlertView final : public AlertView {
 public:
  static constexpr WindowSpec kSpec{"Vortana工具包 - 提示", "Vortana工具包 - 提示", "alert/alert.ui"};

  QtAlertView(SkinLoader& skins, ProgramExit& exit);

  // The view model that owns this view and receives its clicks.
  void Bind(ViewModel::AlertViewModel& viewModel) { m_viewModel = &viewModel; }

  bool Create(BaseWindow& owner) override;
  void Show(bool visible) override { m_window.Show(visible); }
  void SetTexts(const std::string& title, const std::string& desc, const std::optional<std::string>& desc1) override;

  const SkinnedWindow& Window() const { return m_window; }

 private:
  void InitControls();

  ProgramExit& m_exit;
  SkinnedWindow m_window;
  ViewModel::AlertViewModel* m_viewModel = nullptr;  // owns this view
};

}  // namespace Arvendel::View
