/*
 * Turns each report of a stage into one change passed to the reporter's Update, so the rules for
 * the record stay in SwitchProgress.
 */
#include "stageprogress.h"

namespace Quovera {

void StageProgress::SetStage(SwitchStage stage) {
  m_reporter.Update([n = StageNumber(stage)](SwitchProgress& progress) { progress.SetStage(n); });
}

void StageProgress::ReportFileResult(const std::string& downloadedPath, const std::string& failedPath,
                                     int64_t bytes) {
  m_reporter.Update([&](SwitchProgress& progress) { progress.AddFileResult(downloadedPath, failedPath, bytes); });
}

void StageProgress::ReportSavedBytes(int64_t saved) {
  m_reporter.Update([&](SwitchProgress& progress) { progress.savedBytes += saved; });
}

void StageProgress::AddFiles(SwitchStage stage, const std::vector<std::pair<std::string, std::string>>& files) {
  m_reporter.Update([&](SwitchProgress& progress) {
    // SetStage only raises the stage, so files added late do not set it back.
    progress.SetStage(StageNumber(stage));
    // A path already in the table keeps its first digest.
    for (const auto& [path, digest] : files) progress.AddFile(path, digest);
  });
}

}  // namespace Quovera
