#include "arvendel/app/onswitchprogress.h"

#include <string>

#include "arvendel/app/switchprogressstep.h"
#include "arvendel/app/uimanager.h"
#include "arvendel/app/viewmodel/progressviewmodel.h"
#include "quoveralib/qvlog.h"
#include "quoveralib/stringtable.h"

namespace Arvendel {

void OnSwitchProgress(const Quovera::SwitchProgress& progress, void* context) {
  auto* view = static_cast<ViewModel::ProgressViewModel*>(context);
  Quovera::QVLog::Instance().Info("Progress: " + std::to_string(progress.stage) + " - " +
                                  std::to_string(progress.downloadedFiles.size()) + "/" +
                                  std::to_string(progress.files.size()) +
                                  "    Failed files: " + std::to_string(progress.failedFiles.size()));
  // Once the controller is being torn down the windows take nothing more.
  if (view->Manager().TearingDown()) return;
  view->OnProgressRecord(progress);
  // The reporter may deliver the final record twice: it ends the switch in the windows
  // once, and nothing after it changes them.
  if (view->FinalRecordApplied()) return;
  const ProgressStep step = StepForProgress(progress);
  if (IsFinalStep(step) && !view->ClaimFinalRecord()) return;
  switch (step.kind) {
    case ProgressStep::Kind::kUpdate:
      view->Update(view->GetTitlePrefix() + Quovera::LoadWideText(step.textId), step.percent);
      break;
    case ProgressStep::Kind::kStatus:
      view->ShowStatus(view->GetTitlePrefix() + Quovera::LoadWideText(step.textId));
      break;
    case ProgressStep::Kind::kFinish:
      view->Finish(step.ok);
      break;
    case ProgressStep::Kind::kCancelled:
      view->Manager().ShowCancelled();
      view->Show(false);
      break;
    case ProgressStep::Kind::kNothing:
      break;
  }
}

}  // namespace Arvendel
