// The main window's view model on Qt: each window operation runs on the UI thread.
#pragma once

#include <memory>

#include "arvendel/app/viewmodel/mainviewmodel.h"
#include "qtmainview.h"
#include "uithreaddispatcher.h"

namespace Arvendel::View {

class QtMainViewModel final : public ViewModel::MainViewModel {
 public:
  QtMainViewModel(std::unique_ptr<QtMainView> view, UiThreadDispatcher& ui)
      : MainViewModel(std::move(view)), m_ui(ui) {}

  void Show(bool visible) override;
  void Refresh(bool gameFound) override;

 private:
  UiThreadDispatcher& m_ui;
};

}  // namespace Arvendel::View
