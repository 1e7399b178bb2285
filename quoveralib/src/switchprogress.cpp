/*
 * Holds the rules by which a progress record changes: until End the stage only rises and the lists
 * only grow. CatchUp relies on this to refresh a copy by adding just the new entries.
 */
#include "quoveralib/switchprogress.h"

#include <algorithm>

namespace Quovera {

void SwitchProgress::SetStage(int32_t n) {
  stage = std::max(stage, n);
  // Success is assumed from the start; End sets the real result.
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
  // The stage does not tell success: a switch that failed without a cancel ends as kFinished with
  // succeeded false. A stage already above kFinished ends as kCancelled.
  stage = stage > StageNumber(SwitchStage::kFinished) ? StageNumber(SwitchStage::kCancelled)
                                                      : StageNumber(SwitchStage::kFinished);
  succeeded = result;
}

namespace {

// The entries the list gained since copy was taken. REQUIRES: copy is not longer.
void CatchUpList(std::vector<std::string>& copy, const std::vector<std::string>& source) {
  // With 3 entries in copy and 5 in source, those at index 3 and 4 are appended.
  copy.insert(copy.end(), source.begin() + static_cast<std::ptrdiff_t>(copy.size()), source.end());
}

}  // namespace

void CatchUp(SwitchProgress& copy, const SwitchProgress& source) {
  // A lower stage or a shorter list cannot come from the same record moving on, so the copy is
  // replaced whole. This also upholds what CatchUpList requires.
  if (source.stage < copy.stage || source.downloadedFiles.size() < copy.downloadedFiles.size() ||
      source.failedFiles.size() < copy.failedFiles.size()) {
    copy = source;
    return;
  }
  copy.stage = source.stage;
  copy.succeeded = source.succeeded;
  copy.downloadedBytes = source.downloadedBytes;
  copy.savedBytes = source.savedBytes;
  // Entries are only added, each path once: the same size is the same table.
  if (copy.files.size() != source.files.size()) copy.files = source.files;
  CatchUpList(copy.downloadedFiles, source.downloadedFiles);
  CatchUpList(copy.failedFiles, source.failedFiles);
}

bool SwitchProgress::IsFinal() const {
  return stage == StageNumber(SwitchStage::kFinished) || stage == StageNumber(SwitchStage::kCancelled);
}

}  // namespace Quovera
