// The progress window's view model on Qt: each window operation runs on the UI thread.
// The target of a switch is remembered at once, on the thread that sets it, because
// the switch's progress records are read against it before the UI thread runs.
#pragma once

#include <memory>

#include "arvendel/app/viewmodel/progressviewmodel.h"
#include "qtprogressview.h"
#include "uithreaddispatcher.h"

namespace Arvendel::View {

class QtProgressViewModel final : public ViewModel::ProgressViewModel {
 public:
  QtProgressViewModel(std::unique_ptr<QtProgressView> view, UiThreadDispatcher& ui)
      : ProgressViewModel(std::move(view)), m_ui(ui) {}

  void Show(bool visible) override;
  void Refresh(bool gameFound) override;
  void Update(const std::wstring& text, int percent) override;
  void ShowStatus(const std::wstring& text) override;
  void Finish(bool ok) override;

 private:
  UiThreadDispatcher& m_ui;
};

}  // namespace Arvendel::View
