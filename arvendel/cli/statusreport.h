// What `arvendel-cli status` reports: what the main window would show after a
// detection, as text lines or one JSON object, and the exit code that goes with it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "arvendel/app/applicationtypes.h"
#include "arvendel/app/detection.h"
#include "quoveralib/branchinfo.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/installmarker.h"
#include "quoveralib/resumestore.h"

namespace Arvendel::Cli {

struct StatusReport {
  AppState state = AppState::kNoClient;
  std::string shown;  // the main window's version text, or its no-client warning
  // A client was found:
  std::string gameFolder;
  std::string branchId;
  std::string branchName;
  std::string version;
  std::vector<Quovera::BranchInfo> targets;
  std::string alert;  // the alert shown over the main window (the game runs)
  // The branch an interrupted install was switching to ("" unknown); nullopt: none.
  std::optional<std::string> interruptedTarget;
  Quovera::KeptDownloads kept;  // downloads kept for the next switch
  bool otherRunRunning = false;  // another switch, repair or check runs on the game
  // No client was found:
  DetectionReport detection;
  std::string cause;  // why the configuration is not loaded, and what to check (one line)
};

// "N files, M MB" (MB of 2^20 bytes, one decimal).
std::string KeptText(const Quovera::KeptDownloads& kept);

// What a game between branches is told: which switch was cut off and what to run.
std::string HalfInstalledText(const Quovera::InstallMarker& marker);
std::string HalfInstalledText(const std::string& target);

// The report of the application API's status: shown and alert are the texts the main
// window and its alert would show for it. internalEdition: the window's layout.
StatusReport MakeStatusReport(const App::Status& status, bool internalEdition);

std::string StatusText(const StatusReport& report);
// Why no client was found, as a command's detail: the status lines, without the last
// line break.
std::string NoClientDetail(const App::Status& status, const Quovera::ConfigurationManager& configuration);
std::string StatusJson(const StatusReport& report);
int StatusExitCode(const StatusReport& report);

}  // namespace Arvendel::Cli
