/*
 * Builds the JSON objects that describe the application's status, results and progress. Each is
 * joined by hand: text values go through JsonString for quotes and escapes, numbers through
 * std::to_string, and small helpers supply the nested objects. Enum values become fixed words, so
 * changing a word or a key changes what a reader of this JSON has to expect.
 */
#include "servejson.h"

#include <iterator>

#include "jsontext.h"
#include "statecodes.h"

namespace Arvendel::Cli {
namespace {

using App::Outcome;

// There is no default case, so a compiler can warn when an operation is added without a word; the
// return after the switch is for values outside the enum.
const char* OperationCode(App::Operation operation) {
  switch (operation) {
    case App::Operation::kSwitch:
      return "switch";
    case App::Operation::kVerify:
      return "verify";
    case App::Operation::kRepair:
      return "repair";
  }
  return "";
}

const char* OutcomeCode(const App::OperationResult& result) {
  switch (result.outcome) {
    case Outcome::kSucceeded:
      // Only success is named after the operation: switched, repaired, or ok for a verify. The
      // other outcomes have one word whatever ran.
      return result.operation == App::Operation::kSwitch ? "switched"
             : result.operation == App::Operation::kRepair ? "repaired"
                                                           : "ok";
    case Outcome::kProblems:
      return "problems";
    case Outcome::kFailed:
      return "failed";
    case Outcome::kNoClient:
      return "no-client";
    case Outcome::kGameRunning:
      return "game-running";
    case Outcome::kNotOffered:
      return "not-offered";
    case Outcome::kUnavailable:
      return "unavailable";
    case Outcome::kCancelled:
      return "cancelled";
    case Outcome::kBusy:
      return "busy";
  }
  return "";
}

const char* CauseCode(App::FailureCause cause) {
  switch (cause) {
    case App::FailureCause::kNone:
      // No cause is a word as well, so the key can be written in each result.
      return "none";
    case App::FailureCause::kFilesFailed:
      return "files-failed";
    case App::FailureCause::kNotWritable:
      return "not-writable";
    case App::FailureCause::kCheckFailed:
      return "check-failed";
    case App::FailureCause::kPreparationFailed:
      return "preparation-failed";
  }
  return "";
}

// std::to_string would turn a bool into 1 or 0, which JSON reads as a number.
std::string Bool(bool value) { return value ? "true" : "false"; }

std::string Branch(const Quovera::BranchInfo& branch) {
  return "{\"id\":" + JsonString(branch.Id) + ",\"name\":" + JsonString(branch.Name) + "}";
}

std::string Problem(const Quovera::ConfigurationProblem& problem) {
  return "{\"code\":" + JsonString(problem.code) + ",\"message\":" + JsonString(problem.text) + "}";
}

// Used for both lists of a check; an empty list gives [].
std::string Problems(const std::vector<Quovera::VerifyProblem>& problems) {
  std::string json = "[";
  for (size_t i = 0; i < problems.size(); ++i) {
    // The separator is made a std::string because two C strings cannot be joined with +.
    json += std::string(i == 0 ? "" : ",") + "{\"kind\":" + JsonString(Quovera::VerifyProblemName(problems[i].kind)) +
            ",\"path\":" + JsonString(problems[i].path) + ",\"detail\":" + JsonString(problems[i].detail) + "}";
  }
  return json + "]";
}

}  // namespace

// Has two shapes, told apart by ClientFound: without a client the object explains why and has
// neither gameFolder nor targets, with one it describes the game and has no reason.
std::string StatusObject(const App::Status& status) {
  std::string json = std::string("{\"state\":") + JsonString(StateCode(status.state));
  if (!status.ClientFound()) {
    json += std::string(",\"reason\":") + JsonString(StopCode(status.reason)) +
            ",\"folder\":" + JsonString(status.candidate) + ",\"branchId\":" + JsonString(status.detectedBranchId);
    // An empty cause is left out altogether, not written as null.
    if (!status.configurationCause.Empty()) json += ",\"cause\":" + Problem(status.configurationCause);
    return json + "}";
  }
  json += ",\"gameFolder\":" + JsonString(status.gameFolder) + ",\"branch\":" + Branch(status.branch) +
          ",\"version\":" + JsonString(status.version) + ",\"targets\":[";
  for (size_t i = 0; i < status.targets.size(); ++i) json += (i == 0 ? "" : ",") + Branch(status.targets[i]);
  // interruptedTarget keeps its key and is null when there is none. Of the two closing braces at
  // the end, the first belongs to keptDownloads and the second to the whole object.
  json += "],\"gameRunning\":" + Bool(status.gameRunning) + ",\"otherRunRunning\":" + Bool(status.otherRunRunning) +
          ",\"interruptedTarget\":" + (status.interruptedTarget ? JsonString(*status.interruptedTarget) : "null") +
          ",\"keptDownloads\":{\"files\":" + std::to_string(status.kept.files) +
          ",\"bytes\":" + std::to_string(status.kept.bytes) + "}}";
  return json;
}

// Serves all three operations with one layout. branchProblem and check appear only when they
// apply, while the other keys are present in each result.
std::string ResultObject(const App::OperationResult& result) {
  std::string json = std::string("{\"operation\":") + JsonString(OperationCode(result.operation)) +
                     ",\"outcome\":" + JsonString(OutcomeCode(result)) +
                     ",\"cause\":" + JsonString(CauseCode(result.cause)) +
                     ",\"branchId\":" + JsonString(result.branchId) + ",\"error\":" + JsonString(result.error);
  if (!result.branchProblem.Empty()) json += ",\"branchProblem\":" + Problem(result.branchProblem);
  json += ",\"failedFiles\":[";
  // The paths and reasons of the failed files are listed here in full, whereas
  // SwitchProgressParams gives only their number.
  for (size_t i = 0; i < result.failedFiles.size(); ++i) {
    const Quovera::FileFailure& failure = result.failedFiles[i];
    json += std::string(i == 0 ? "" : ",") + "{\"path\":" + JsonString(failure.path) +
            ",\"objectKey\":" + JsonString(failure.objectKey) + ",\"reason\":" + JsonString(failure.reason) + "}";
  }
  json += "],\"downloadedBytes\":" + std::to_string(result.downloadedBytes) +
          ",\"savedBytes\":" + std::to_string(result.savedBytes) +
          ",\"lastStage\":" + JsonString(StageName(result.lastProgress.stage));
  // Verify and repair carry the figures of their check; after a switch the key is missing.
  if (result.operation != App::Operation::kSwitch) {
    json += ",\"check\":{\"files\":" + std::to_string(result.check.files) +
            ",\"bytes\":" + std::to_string(result.check.bytes) + ",\"problems\":" + Problems(result.check.problems) +
            ",\"filtered\":" + Problems(result.check.filtered) + "}";
  }
  // Either an object with the target or null, so a reader can test the value without looking for
  // the key.
  json += ",\"halfInstalled\":" +
          (result.halfInstalled ? "{\"target\":" + JsonString(result.halfInstalled->target) + "}" : std::string("null"));
  return json + "}";
}

// error is a number here, unlike the text under the same key in ResultObject.
std::string LaunchObject(const App::LaunchResult& launch) {
  return "{\"started\":" + Bool(launch.started) + ",\"launcher\":" + JsonString(launch.launcher) +
         ",\"error\":" + std::to_string(launch.error) + "}";
}

// The word and the number both come from StageNumber(stage), so they cannot disagree.
std::string StageParams(App::Operation operation, Quovera::SwitchStage stage) {
  return std::string("{\"operation\":") + JsonString(OperationCode(operation)) +
         ",\"stage\":" + JsonString(StageName(Quovera::StageNumber(stage))) +
         ",\"stageNumber\":" + std::to_string(Quovera::StageNumber(stage)) + "}";
}

// Sends the sizes of the file lists instead of the lists, which keeps a record short however many
// files there are. progress.stage is already a number and needs no StageNumber.
std::string SwitchProgressParams(App::Operation operation, const Quovera::SwitchProgress& progress) {
  return std::string("{\"operation\":") + JsonString(OperationCode(operation)) +
         ",\"stage\":" + JsonString(StageName(progress.stage)) + ",\"stageNumber\":" + std::to_string(progress.stage) +
         ",\"files\":" + std::to_string(progress.files.size()) +
         ",\"downloaded\":" + std::to_string(progress.downloadedFiles.size()) +
         ",\"failed\":" + std::to_string(progress.failedFiles.size()) +
         ",\"bytes\":" + std::to_string(progress.downloadedBytes) +
         ",\"savedBytes\":" + std::to_string(progress.savedBytes) + ",\"succeeded\":" + Bool(progress.succeeded) + "}";
}

// The stage is the fixed word "verify" and comes without a stageNumber, so a reader must not count
// on that key in each progress record. The operation is still the one passed in.
std::string VerifyProgressParams(App::Operation operation, const Quovera::VerifyProgress& progress) {
  return std::string("{\"operation\":") + JsonString(OperationCode(operation)) +
         ",\"stage\":\"verify\",\"files\":" + std::to_string(progress.totalFiles) +
         ",\"checked\":" + std::to_string(progress.checkedFiles) +
         ",\"problems\":" + std::to_string(progress.problems) + ",\"bytes\":" + std::to_string(progress.checkedBytes) +
         "}";
}

}  // namespace Arvendel::Cli
