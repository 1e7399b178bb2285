// What a front end gives the controller: its hidden owner window and the three view
// models, each with its window.
#pragma once

#include <memory>

#include "arvendel/app/basewindow.h"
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
};

}  // namespace Arvendel
