// What a front end gives the controller: its hidden owner window, the three view models,
// each with its window, and the executor of its UI thread.
#pragma once

#include <memory>

#include "arvendel/app/basewindow.h"
#include "arvendel/app/executor.h"
#include "arvendel/app/viewmodel/alertviewmodel.h"
#include "arvendel/app/viewmodel/mainviewmodel.h"
#include "arvendel/app/viewmodel/progressviewmodel.h"

namespace Arvendel {

class ViewFactory {
 public:
  virtual ~ViewFactory() = default;
  virtual std::unique_ptr<View::BaseWindow> MakeBaseWindow() = 0;
  virtual std::shared_ptr<ViewModel::MainViewModel> MakeMainViewModel() = 0;
  virtual std::shared_ptr<ViewModel::ProgressViewModel> MakeProgressViewModel() = 0;
  virtual std::shared_ptr<ViewModel::AlertViewModel> MakeAlertViewModel() = 0;
  // Where the windows' state lives: the controller hands the application's notifications
  // to it, and the view models their window operations. By default the calling thread.
  virtual App::Executor UiExecutor() { return App::InlineExecutor(); }
};

}  // namespace Arvendel
