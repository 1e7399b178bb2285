// The alert dialog: one or two lines of text, and what confirming it does.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "arvendel/app/alertmode.h"
#include "arvendel/app/lifecycletrace.h"
#include "arvendel/app/view/alertview.h"
#include "arvendel/app/viewmodel/arvendelviewmodel.h"

namespace Arvendel::ViewModel {

class AlertViewModel : public ArvendelViewModel {
 public:
  static constexpr const char* kName = "alert_view";

  explicit AlertViewModel(std::unique_ptr<View::AlertView> view, App::Executor ui = App::InlineExecutor());

  bool Create(View::BaseWindow& owner) override;
  void Show(bool visible) override;
  // Nothing: the alert keeps its last texts and mode.
  void Refresh(bool gameFound) override;
  std::string GetName() const override { return kName; }

  // One line under the title 123 "提示信息"; then shown. The mode is set with the texts,
  // on the UI thread, so it always belongs to the alert that shows.
  virtual void ShowMessage(const std::string& text, AlertMode mode);
  // Two lines under the title 123 when infoTitle, else 103 "Vortana 工具包"; then shown.
  virtual void ShowTexts(const std::string& desc, const std::string& desc1, bool infoTitle, AlertMode mode);
  // 131 "转换已完成！" / 128 "点击确定开始游戏", confirming starts the game.
  virtual void ShowSuccess();
  // 122 "转换失败" / 126, confirming returns to the main window.
  virtual void ShowFailure();
  // The confirm button: hides the alert and does what its mode says. UI thread.
  virtual void OnConfirm();

  AlertMode Mode() const { return m_mode.load(); }

 private:
  std::unique_ptr<View::AlertView> m_view;
  std::atomic<AlertMode> m_mode{AlertMode::kNone};
  LifecycleTrace m_trace{"AlertViewModel"};
};

}  // namespace Arvendel::ViewModel
