#include "quoveralib/switchprogress.h"

#include <algorithm>

namespace Quovera {

void SwitchProgress::SetStage(int32_t n) {
  stage = std::max(stage, n);
  if (n == StageNumber(SwitchStage::kInitializing)) succeeded = true;
}

void SwitchProgress::AddFileResult(const std::string& downloadedPath, const std::string& failedPath,
                                   int64_t bytes) {
  stage = std::max(stage, StageNumber(SwitchStage::kDownloading));
  if (!downloadedPath.empty()) downloadedFiles.push_back(downloadedPath);
  if (!failedPath.empty()) failedFiles.push_back(failedPath);
  downloadedBytes += bytes;
}

void SwitchProgress::AddFile(const std::string& path, const std::string& digest) { files.emplace(path, digest); }

void SwitchProgress::RequestCancel() { stage = std::max(stage, StageNumber(SwitchStage::kCancelling)); }

void SwitchProgress::End(bool result) {
  stage = stage > StageNumber(SwitchStage::kFinished) ? StageNumber(SwitchStage::kCancelled)
                                                      : StageNumber(SwitchStage::kFinished);
  succeeded = result;
}

bool SwitchProgress::IsFinal() const {
  return stage == StageNumber(SwitchStage::kFinished) || stage == StageNumber(SwitchStage::kCancelled);
}

}  // namespace Quovera
