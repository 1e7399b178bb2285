// The progress sink of a switch's stages: the changes they make to the progress record
// (see SwitchProgress for the rules), each one locked update that wakes the reporter.
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "progressreporter.h"
#include "quoveralib/switchprogress.h"

namespace Quovera {

class StageProgress {
 public:
  explicit StageProgress(ProgressReporter& reporter) : m_reporter(reporter) {}

  void SetStage(SwitchStage stage);
  // One finished file: downloadedPath or failedPath is empty.
  void ReportFileResult(const std::string& downloadedPath, const std::string& failedPath, int64_t bytes);
  // A file made from its old version: saved bytes were not fetched.
  void ReportSavedBytes(int64_t saved);
  // Raises the stage to at least stage and adds files (path, digest), in one update.
  void AddFiles(SwitchStage stage, const std::vector<std::pair<std::string, std::string>>& files);

 private:
  ProgressReporter& m_reporter;
};

}  // namespace Quovera
