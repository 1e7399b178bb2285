#include "arvendel/app/switchprogressstep.h"

#include <algorithm>

#include "arvendel/app/stringtable.h"

namespace Arvendel {
namespace {

using Quovera::SwitchStage;

// The floor meets the fixed 20 of kCompared and floor plus span meets the fixed 80 of kDownloaded;
// a change to one needs a change to the other.
constexpr int kDownloadFloor = 20;
constexpr int kDownloadSpan = 60;

ProgressStep Update(int textId, int percent) { return {ProgressStep::Kind::kUpdate, textId, percent, false}; }

// Downloading: completed / total × 60 + 20 in single precision, truncated. A file of the
// retry pass can be counted once more; the bar never passes the stage's top.
int DownloadPercent(size_t completed, size_t total) {
  // Without files the division would be 0/0, a NaN that has no defined conversion to int.
  if (total == 0) return kDownloadFloor;
  const float share = static_cast<float>(std::min(completed, total)) / static_cast<float>(total);
  return static_cast<int>(share * kDownloadSpan + kDownloadFloor);
}

}  // namespace

ProgressStep StepForProgress(const Quovera::SwitchProgress& progress) {
  if (!progress.succeeded) return {ProgressStep::Kind::kFinish, 0, 0, false};
  switch (static_cast<SwitchStage>(progress.stage)) {
    case SwitchStage::kInitializing:
      return Update(IDS_STAGE_INITIALIZING, 1);
    case SwitchStage::kComparing:
      return Update(IDS_STAGE_COMPARING, 10);
    case SwitchStage::kCompared:
      return Update(IDS_STAGE_COMPARED, 20);
    case SwitchStage::kDownloading:
      return Update(IDS_STAGE_DOWNLOADING,
                    DownloadPercent(progress.downloadedFiles.size(), progress.files.size()));
    case SwitchStage::kDownloaded:
      return Update(IDS_STAGE_DOWNLOADED, 80);
    case SwitchStage::kInstalling:
      return Update(IDS_STAGE_INSTALLING, 85);
    case SwitchStage::kInstalled:
      return Update(IDS_STAGE_INSTALLED, 90);
    case SwitchStage::kCompleted:
      return Update(IDS_STAGE_INSTALLED, 100);
    case SwitchStage::kFinished:
      return {ProgressStep::Kind::kFinish, 0, 0, true};
    case SwitchStage::kCancelling:
      return {ProgressStep::Kind::kStatus, IDS_STAGE_CANCELLING, 0, false};
    case SwitchStage::kCancelled:
      return {ProgressStep::Kind::kCancelled, 0, 0, false};
  }
  return {};
}

bool IsFinalStep(const ProgressStep& step) {
  return step.kind == ProgressStep::Kind::kFinish || step.kind == ProgressStep::Kind::kCancelled;
}

}  // namespace Arvendel
