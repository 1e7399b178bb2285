// The progress window on Qt: status text, bar and percentage of a switch, with its
// cancel button. Skin "progress/progress.ui".
#pragma once

#include "arvendel/app/view/progressview.h"
#include "arvendel/app/viewmodel/progressviewmodel.h"
#include "programexit.h"
#include "skinnedwindow.h"

namespace Arvendel::View {

class QtProgressView final : public ProgressView {
 public:
  static constexpr WindowSpec kSpec{"progress_view", "Vortana工具包 - 进度", "progress/progress.ui"};

  QtProgressView(SkinLoader& skins, ProgramExit& exit);

  // The view model that owns this view and receives its clicks.
  void Bind(ViewModel::ProgressViewModel& viewModel) { m_viewModel = &viewModel; }

  bool Create(BaseWindow& owner) override;
  void Show(bool visible) override { m_window.Show(visible); }
  void Reset() override;
  void Update(const std::string& text, int percent) override;
  void ShowStatus(const std::string& text) override;

  const SkinnedWindow& Window() const { return m_window; }

 private:
  void InitControls();

  SkinLoader& m_skins;
  ProgramExit& m_exit;
  SkinnedWindow m_window;
  ViewModel::ProgressViewModel* m_viewModel = nullptr;  // owns this view
};

}  // namespace Arvendel::View
