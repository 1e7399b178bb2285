// The Qt front end's windows for the controller: the hidden base window and the three
// view models with their skinned windows, all reading the one skin archive. Its one
// dispatcher is the UI executor: the view models' window operations and the
// application's notifications run on the UI thread through it. Made and destroyed on the
// UI thread; outlives the controller it serves.
#pragma once

#include <memory>

#include "arvendel/app/viewfactory.h"
#include "programexit.h"
#include "qtalertview.h"
#include "qtmainview.h"
#include "qtprogressview.h"
#include "skinarchive.h"
#include "skinloader.h"
#include "uithreaddispatcher.h"

namespace Arvendel::View {

class QtViewFactory final : public ViewFactory {
 public:
  // The program's icon in the skin archive.
  static constexpr const char* kIconImage = "icon.png";

  // Sets the program's icon from archive, which must outlive the factory.
  explicit QtViewFactory(const SkinArchive& archive);

  std::unique_ptr<BaseWindow> MakeBaseWindow() override;
  std::shared_ptr<ViewModel::MainViewModel> MakeMainViewModel() override;
  std::shared_ptr<ViewModel::ProgressViewModel> MakeProgressViewModel() override;
  std::shared_ptr<ViewModel::AlertViewModel> MakeAlertViewModel() override;
  App::Executor UiExecutor() override;

  // The windows made so far (null before they are made); owned by their view models.
  QtMainView* Main() const { return m_main; }
  QtProgressView* Progress() const { return m_progress; }
  QtAlertView* Alert() const { return m_alert; }
  SkinLoader& Skins() { return m_skins; }
  UiThreadDispatcher& Dispatcher() { return m_ui; }
  ProgramExit& Exit() { return m_exit; }

 private:
  SkinLoader m_skins;
  UiThreadDispatcher m_ui;
  ProgramExit m_exit{m_ui};  // after the dispatcher it posts to
  QtMainView* m_main = nullptr;
  QtProgressView* m_progress = nullptr;
  QtAlertView* m_alert = nullptr;
};

}  // namespace Arvendel::View
