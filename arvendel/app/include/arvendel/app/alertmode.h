// What confirming the alert does.
#pragma once

namespace Arvendel {

enum class AlertMode {
  kNone = 0,          // only hides the alert
  kAfterSuccess = 1,  // hides it, detects again, shows the main window and starts the launcher
  kAfterFailure = 2,  // hides it, detects again and shows the main window
};

}  // namespace Arvendel
