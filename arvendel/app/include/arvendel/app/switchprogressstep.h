// How a progress record of a switch shows in the progress window.
#pragma once

#include "quoveralib/switchprogress.h"

namespace Arvendel {

struct ProgressStep {
  enum class Kind {
    kUpdate,     // status text (title prefix + textId) and bar at percent
    kStatus,     // status text only; bar and percentage stay
    kFinish,     // the switch is over: succeeded or failed
    kCancelled,  // the switch is over after a cancellation
    kNothing,    // a stage number the window does not know
  };
  Kind kind = Kind::kNothing;
  int textId = 0;
  int percent = 0;
  bool ok = false;  // for kFinish
};

// The step for one record: a failed record finishes the switch whatever its stage;
// stage 3 moves the bar from 20 to 80 with the files done (20 with no files).
ProgressStep StepForProgress(const Quovera::SwitchProgress& progress);

// Whether the record ends the switch (failed, finished or cancelled).
bool IsFinalStep(const ProgressStep& step);

}  // namespace Arvendel
