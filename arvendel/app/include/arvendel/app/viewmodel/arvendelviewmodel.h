// The window-layer contract: one view model per visible window. The controller drives
// the windows only through these operations; each view model owns its window and calls
// back into the controller.
//
// Every front end (the Qt windows, the terminal, the recording view models of the tests)
// shares these view models and their logic; it supplies the thin view of each window and
// may override the operations to carry each call over to its UI thread, in order, before
// running the base operation there.
#pragma once

#include <memory>
#include <string>

#include "arvendel/app/basewindow.h"

namespace Arvendel {
class UIManager;
}

namespace Arvendel::ViewModel {

class ArvendelViewModel : public std::enable_shared_from_this<ArvendelViewModel> {
 public:
  virtual ~ArvendelViewModel() = default;
  ArvendelViewModel(const ArvendelViewModel&) = delete;
  ArvendelViewModel& operator=(const ArvendelViewModel&) = delete;

  // Creates the window owned by owner; true when the window exists.
  virtual bool Create(View::BaseWindow& owner) = 0;
  // true: show the window, in front, centred; false: hide it.
  virtual void Show(bool visible) = 0;
  // Reacts to a detection result.
  virtual void Refresh(bool gameFound) = 0;
  // Its key in the controller's map.
  virtual std::string GetName() const = 0;

  // The controller it calls back; set once by the controller after creation.
  void SetManager(UIManager* manager) { m_manager = manager; }
  UIManager& Manager() const { return *m_manager; }

 protected:
  ArvendelViewModel() = default;

 private:
  UIManager* m_manager = nullptr;
};

}  // namespace Arvendel::ViewModel
