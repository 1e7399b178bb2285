// Progress records of a switch as the reporter delivers them, for tests.
#pragma once

#include <cstddef>
#include <string>

#include "quoveralib/switchprogress.h"

namespace Arvendel::test {

// A record at stage with total files, the first completed of them downloaded.
inline Quovera::SwitchProgress ProgressRecord(int32_t stage, size_t total = 0, size_t completed = 0,
                                              bool succeeded = true) {
  Quovera::SwitchProgress progress;
  progress.stage = stage;
  for (size_t i = 0; i < total; ++i) progress.files.emplace("Data/f" + std::to_string(i), "");
  for (size_t i = 0; i < completed; ++i) progress.downloadedFiles.push_back("Data/f" + std::to_string(i));
  progress.succeeded = succeeded;
  return progress;
}

}  // namespace Arvendel::test
