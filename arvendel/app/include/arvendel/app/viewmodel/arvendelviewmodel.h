// The window-layer contract: one view model per visible window. The controller drives
// the windows only through these operations; each view model owns its window and calls
// back into the controller.
//
// Every front end (the Qt windows, the recording view models of the tests) shares these
// view models and their logic and supplies the thin view of each window. Window state
// belongs to the front end's UI thread: the operations that change a window may be called
// from any thread and run on the UI executor the front end gives, in the order they were
// called (at once when that is the calling thread). Texts are UTF-8.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "arvendel/app/basewindow.h"
#include "arvendel/app/executor.h"

namespace Arvendel {
class UIManager;
}

namespace Arvendel::ViewModel {

class ArvendelViewModel : public std::enable_shared_from_this<ArvendelViewModel> {
 public:
  virtual ~ArvendelViewModel() = default;
  ArvendelViewModel(const ArvendelViewModel&) = delete;
  ArvendelViewModel& operator=(const ArvendelViewModel&) = delete;

  // Creates the window owned by owner; true when the window exists. UI thread.
  virtual bool Create(View::BaseWindow& owner) = 0;
  // true: show the window, in front, centred; false: hide it.
  virtual void Show(bool visible) = 0;
  // Reacts to a detection result.
  virtual void Refresh(bool gameFound) = 0;
  // Its name, "main_view", "progress_view" or "alert_view".
  virtual std::string GetName() const = 0;

  // The controller it calls back; set once by the controller after creation.
  void SetManager(UIManager* manager) { m_manager = manager; }
  UIManager& Manager() const { return *m_manager; }

 protected:
  explicit ArvendelViewModel(App::Executor ui) : m_ui(std::move(ui)) {}

  // Runs operation on the UI executor while this view model exists; a view model that
  // is gone by then skips it.
  void OnUiThread(std::function<void()> operation);

 private:
  App::Executor m_ui;
  UIManager* m_manager = nullptr;
};

}  // namespace Arvendel::ViewModel
