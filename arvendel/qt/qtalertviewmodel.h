// The alert's view model on Qt: each window operation, and the mode it sets, runs on
// the UI thread, so the mode always belongs to the alert that is shown.
#pragma once

#include <memory>

#include "arvendel/app/viewmodel/alertviewmodel.h"
#include "qtalertview.h"
#include "uithreaddispatcher.h"

namespace Arvendel::View {

class QtAlertViewModel final : public ViewModel::AlertViewModel {
 public:
  QtAlertViewModel(std::unique_ptr<QtAlertView> view, UiThreadDispatcher& ui)
      : AlertViewModel(std::move(view)), m_ui(ui) {}

  void Show(bool visible) override;
  void ShowMessage(const std::wstring& text, AlertMode mode) override;
  void ShowTexts(const std::wstring& desc, const std::wstring& desc1, bool infoTitle, AlertMode mode) override;
  void ShowSuccess() override;
  void ShowFailure() override;

 private:
  UiThreadDispatcher& m_ui;
};

}  // namespace Arvendel::View
