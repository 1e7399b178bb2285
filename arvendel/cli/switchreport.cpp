/*
 * Turns a finished SwitchReport into the text report, the JSON report and the process exit code.
 * Both reports take their outcome word from OutcomeCode, and the JSON gets its exitCode from the
 * same function that RunSwitch returns from, so the two agree. The text form cuts long lists and
 * omits a launch failure; the JSON form has both in full.
 */
#include "switchreport.h"

#include "commandline.h"
#include "jsontext.h"

namespace Arvendel::Cli {
namespace {

// Lists this long are cut in the text report (the log has them all).
constexpr size_t kShownLines = 50;

// A repair differs only in the word for success, "repaired"; its exit code is that of a switch.
const char* OutcomeCode(SwitchOutcome outcome, bool repair) {
  switch (outcome) {
    case SwitchOutcome::kSwitched:
      return repair ? "repaired" : "switched";
    case SwitchOutcome::kFailed:
      return "failed";
    case SwitchOutcome::kNoClient:
      return "no-client";
    case SwitchOutcome::kGameRunning:
      return "game-running";
    case SwitchOutcome::kNotOffered:
      return "not-offered";
    case SwitchOutcome::kUnavailable:
      return "unavailable";
    case SwitchOutcome::kCancelled:
      return "cancelled";
    case SwitchOutcome::kBusy:
      return "busy";
  }
  return "";
}

std::string JsonList(const std::vector<std::string>& items) {
  std::string json = "[";
  for (size_t i = 0; i < items.size(); ++i) json += (i == 0 ? "" : ",") + JsonString(items[i]);
  return json + "]";
}

std::string FailureText(const Quovera::FileFailure& failure) {
  // The object key names the file where there is one, otherwise its path does. Key "k" with reason
  // "timeout" gives "k (timeout)", and without a reason just "k".
  const std::string& name = failure.objectKey.empty() ? failure.path : failure.objectKey;
  return failure.reason.empty() ? name : name + " (" + failure.reason + ")";
}

std::string FailuresJson(const std::vector<Quovera::FileFailure>& failures) {
  std::string json = "[";
  for (size_t i = 0; i < failures.size(); ++i) {
    json += std::string(i == 0 ? "" : ",") + "{\"objectKey\":" + JsonString(failures[i].objectKey) +
            ",\"path\":" + JsonString(failures[i].path) + ",\"reason\":" + JsonString(failures[i].reason) + "}";
  }
  return json + "]";
}

void AppendLines(std::string& text, const char* heading, const std::vector<std::string>& lines) {
  // An empty list writes no heading either, so a plain success stays at its outcome and branch
  // lines.
  if (lines.empty()) return;
  text += std::string(heading) + ":\n";
  // With 53 lines, 50 are written and then "... and 3 more"; with exactly 50 there is no such
  // line. The test below also keeps the unsigned subtraction from wrapping.
  for (size_t i = 0; i < lines.size() && i < kShownLines; ++i) text += "  " + lines[i] + "\n";
  if (lines.size() > kShownLines) text += "  ... and " + std::to_string(lines.size() - kShownLines) + " more\n";
}

}  // namespace

int SwitchExitCode(SwitchOutcome outcome) {
  switch (outcome) {
    case SwitchOutcome::kSwitched:
      return kExitReady;
    case SwitchOutcome::kFailed:
      return kExitFailure;
    case SwitchOutcome::kNoClient:
      return kExitNoClient;
    case SwitchOutcome::kGameRunning:
      return kExitGameRunning;
    // Both share one exit code, so a caller that must tell them apart has to read the outcome
    // word.
    case SwitchOutcome::kNotOffered:
    case SwitchOutcome::kUnavailable:
      return kExitBranchUnavailable;
    case SwitchOutcome::kCancelled:
      return kExitCancelled;
    case SwitchOutcome::kBusy:
      return kExitBusy;
  }
  return kExitFailure;
}

int SwitchExitCode(const SwitchReport& report) {
  // The launch failure counts only after a successful switch. The outcome word then still says
  // "switched" or "repaired", while the exit code tells of the launcher.
  if (report.outcome == SwitchOutcome::kSwitched && !report.launchFailure.empty()) return kExitLaunchFailed;
  return SwitchExitCode(report.outcome);
}

std::string SwitchText(const SwitchReport& report) {
  std::string text = std::string("outcome: ") + OutcomeCode(report.outcome, report.repair) + "\n";
  text += "branch: " + report.branchId + "\n";
  if (!report.detail.empty()) text += "detail: " + report.detail + "\n";
  AppendLines(text, "warnings", report.warnings);
  AppendLines(text, "errors", report.errors);
  // The failures become plain lines first, so that they get the same heading and cut as the other
  // lists.
  std::vector<std::string> failed;
  for (const Quovera::FileFailure& failure : report.failedFiles) failed.push_back(FailureText(failure));
  AppendLines(text, "failed files", failed);
  return text;
}

std::string SwitchJson(const SwitchReport& report) {
  // errors and failedFiles are always present, as empty arrays if need be, but launchFailure and
  // warnings appear only when they hold something. A reader of this object has to treat those two
  // keys as optional.
  return std::string("{\"outcome\":") + JsonString(OutcomeCode(report.outcome, report.repair)) +
         ",\"exitCode\":" + std::to_string(SwitchExitCode(report)) +
         ",\"branchId\":" + JsonString(report.branchId) + ",\"detail\":" + JsonString(report.detail) +
         ",\"errors\":" + JsonList(report.errors) + ",\"failedFiles\":" + FailuresJson(report.failedFiles) +
         (report.launchFailure.empty() ? "" : ",\"launchFailure\":" + JsonString(report.launchFailure)) +
         (report.warnings.empty() ? "" : ",\"warnings\":" + JsonList(report.warnings)) + "}\n";
}

}  // namespace Arvendel::Cli
