/*
 * Hands operations to the UI executor; they run only while a shared_ptr still owns the view model.
 */
#include "arvendel/app/viewmodel/arvendelviewmodel.h"

namespace Arvendel::ViewModel {

void ArvendelViewModel::OnUiThread(std::function<void()> operation) {
  m_ui([alive = weak_from_this(), operation = std::move(operation)] {
    if (const auto self = alive.lock()) operation();
  });
}

}  // namespace Arvendel::ViewModel
