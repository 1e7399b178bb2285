#include "statusreport.h"

#include "commandline.h"
#include "jsontext.h"
#include "statecodes.h"
#include "arvendel/app/stringtable.h"
#include "arvendel/app/edition.h"
#include "arvendel/app/viewmodel/mainwindowcontent.h"
#include "quoveralib/gamelock.h"

namespace Arvendel::Cli {
namespace {

// A running game counts as found too, since its client was detected; the other two states lead to
// the detection branch of the report.
bool Found(const StatusReport& report) { return report.state == AppState::kReady || report.state == AppState::kGameRunning; }

// The wording for people that goes with StopCode; the JSON carries both, the text report only this
// one. A new DetectionStop value needs a case in both functions.
const char* StopText(DetectionStop stop) {
  switch (stop) {
    case DetectionStop::kNone:
      return "";
    case DetectionStop::kConfigurationNotLoaded:
      return "the configuration is not loaded";
    case DetectionStop::kNoGame:
      return "no game in the folder or above it";
    case DetectionStop::kVersionUnreadable:
      return "the game's version cannot be read";
    case DetectionStop::kBranchUnknown:
      return "the installed branch is unknown";
    case DetectionStop::kBranchNotOffered:
      return "the installed branch is not offered";
    case DetectionStop::kFailed:
      return "the detection failed (see the log)";
  }
  return "";
}

std::string BranchText(const std::string& id, const std::string& name) { return id + " (" + name + ")"; }

}  // namespace

std::string KeptText(const Quovera::KeptDownloads& kept) {
  const uint64_t tenths = (kept.bytes * 10 + (uint64_t{1} << 19)) >> 20;
  return std::to_string(kept.files) + " files, " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         " MB";
}

std::string HalfInstalledText(const std::string& target) {
  const std::string which = target.empty() ? "an interrupted switch" : "an interrupted switch to " + target;
  const std::string again = target.empty() ? "" : "`arvendel-cli switch " + target + "` again or ";
  return "the game is half-installed (" + which + "): run " + again + "`arvendel-cli repair`";
}

std::string HalfInstalledText(const Quovera::InstallMarker& marker) { return HalfInstalledText(marker.target); }

StatusReport MakeStatusReport(const App::Status& status, bool internalEdition) {
  StatusReport report;
  report.state = status.state;
  const bool found = status.ClientFound();
  const ViewModel::MainWindowContent content = ViewModel::ContentAfterDetection(
      internalEdition, found, status.branch.Name, status.version, status.gameFolder, status.targets);
  report.shown = content.versionVisible ? content.versionText : content.warningText;
  if (found) {
    report.gameFolder = status.gameFolder;
    report.branchId = status.branch.Id;
    report.branchName = status.branch.Name;
    report.version = status.version;
    report.targets = status.targets;
    report.otherRunRunning = status.otherRunRunning;
    report.interruptedTarget = status.interruptedTarget;
    report.kept = status.kept;
    if (status.gameRunning) report.alert = LoadText(IDS_GAME_RUNNING);
  } else {
    report.detection.stop = status.reason;
    report.detection.candidate = status.candidate;
    report.detection.branchId = status.detectedBranchId;
    report.cause = status.configurationCause.text;
  }
  return report;
}

std::string StatusText(const StatusReport& report) {
  std::string text = std::string("state: ") + StateCode(report.state) + "\n";
  text += "shown: " + report.shown + "\n";
  if (!Found(report)) {
    text += std::string("reason: ") + StopText(report.detection.stop) + "\n";
    if (!report.cause.empty()) text += "cause: " + report.cause + "\n";
    text += "folder: " + report.detection.candidate + "\n";
    if (!report.detection.branchId.empty()) text += "branch: " + report.detection.branchId + "\n";
    return text;
  }
  text += "game folder: " + report.gameFolder + "\n";
  text += "branch: " + BranchText(report.branchId, report.branchName) + "\n";
  text += "version: " + report.version + "\n";
  text += report.targets.empty() ? "targets: none\n" : "targets:\n";
  for (const Quovera::BranchInfo& target : report.targets) text += "  " + BranchText(target.Id, target.Name) + "\n";
  text += std::string("game running: ") + (report.state == AppState::kGameRunning ? "yes" : "no") + "\n";
  if (report.otherRunRunning) text += std::string("running: ") + Quovera::kGameBusyText + "\n";
  if (report.interruptedTarget) text += "interrupted: " + HalfInstalledText(*report.interruptedTarget) + "\n";
  if (report.kept.files != 0) text += "kept downloads: " + KeptText(report.kept) + "\n";
  if (!report.alert.empty()) text += "alert: " + report.alert + "\n";
  return text;
}

std::string NoClientDetail(const App::Status& status, const Quovera::ConfigurationManager& configuration) {
  std::string detail = StatusText(MakeStatusReport(status, IsInternalEdition(configuration)));
  while (!detail.empty() && detail.back() == '\n') detail.pop_back();
  return detail;
}

std::string StatusJson(const StatusReport& report) {
  std::string json = std::string("{\"state\":") + JsonString(StateCode(report.state)) +
                     ",\"shown\":" + JsonString(report.shown);
  if (!Found(report)) {
    json += std::string(",\"reason\":") + JsonString(StopCode(report.detection.stop)) +
            ",\"reasonText\":" + JsonString(StopText(report.detection.stop)) +
            ",\"folder\":" + JsonString(report.detection.candidate) +
            ",\"branchId\":" + JsonString(report.detection.branchId);
    if (!report.cause.empty()) json += ",\"cause\":" + JsonString(report.cause);
    json += "}";
    return json + "\n";
  }
  json += ",\"gameFolder\":" + JsonString(report.gameFolder) + ",\"branch\":{\"id\":" + JsonString(report.branchId) +
          ",\"name\":" + JsonString(report.branchName) + "},\"version\":" + JsonString(report.version) + ",\"targets\":[";
  for (size_t i = 0; i < report.targets.size(); ++i) {
    if (i > 0) json += ",";
    json += "{\"id\":" + JsonString(report.targets[i].Id) + ",\"name\":" + JsonString(report.targets[i].Name) + "}";
  }
  json += std::string("],\"gameRunning\":") + (report.state == AppState::kGameRunning ? "true" : "false");
  if (!report.alert.empty()) json += ",\"alert\":" + JsonString(report.alert);
  if (report.otherRunRunning) json += std::string(",\"running\":") + JsonString(Quovera::kGameBusyText);
  if (report.kept.files != 0) {
    json += ",\"keptDownloads\":{\"files\":" + std::to_string(report.kept.files) +
            ",\"bytes\":" + std::to_string(report.kept.bytes) + "}";
  }
  if (report.interruptedTarget) {
    json += ",\"interruptedSwitch\":{\"target\":" + JsonString(*report.interruptedTarget) +
            ",\"text\":" + JsonString(HalfInstalledText(*report.interruptedTarget)) + "}";
  }
  return json + "}\n";
}

int StatusExitCode(const StatusReport& report) {
  switch (report.state) {
    case AppState::kReady:
      return kExitReady;
    case AppState::kGameRunning:
      return kExitGameRunning;
    case AppState::kInitialising:
    case AppState::kNoClient:
      break;
  }
  // Still initialising is treated like no client, because neither state offers a usable game.
  return kExitNoClient;
}

}  // namespace Arvendel::Cli
