/*
 * Turns what a check found into an outcome, an exit code and the text or JSON that the terminal
 * shows. The functions keep no state: each builds its value from its arguments and leaves the
 * writing to the caller. Both report forms take the outcome word from the same helper, and the
 * JSON form also carries the exit code, so the two cannot disagree about an outcome.
 */
#include "verifyreport.h"

#include "commandline.h"
#include "jsontext.h"

namespace Arvendel::Cli {
namespace {

// The empty string is reached only by a value outside the enumerators.
const char* OutcomeCode(VerifyOutcome outcome) {
  switch (outcome) {
    case VerifyOutcome::kMatches:
      return "ok";
    case VerifyOutcome::kProblems:
      return "problems";
    case VerifyOutcome::kFailed:
      return "failed";
    case VerifyOutcome::kNoClient:
      return "no-client";
    case VerifyOutcome::kCancelled:
      return "cancelled";
    case VerifyOutcome::kBusy:
      return "busy";
  }
  return "";
}

// An empty list adds nothing, not even its heading.
void AppendProblems(std::string& text, const char* heading, const std::vector<Quovera::VerifyProblem>& problems) {
  if (problems.empty()) return;
  text += std::string(heading) + ":\n";
  for (const Quovera::VerifyProblem& problem : problems) {
    text += std::string("  ") + Quovera::VerifyProblemName(problem.kind) + " " + problem.path + " (" + problem.detail +
            ")\n";
  }
}

// The comma goes before every entry but the first, so no entries give "[]" and two give one comma.
// JsonString supplies the quotes around the strings; libraryCode is a bare number.
std::string ProblemsJson(const std::vector<Quovera::VerifyProblem>& problems) {
  std::string json = "[";
  for (size_t i = 0; i < problems.size(); ++i) {
    const Quovera::VerifyProblem& problem = problems[i];
    json += std::string(i == 0 ? "" : ",") + "{\"kind\":" + JsonString(Quovera::VerifyProblemName(problem.kind)) +
            ",\"path\":" + JsonString(problem.path) + ",\"detail\":" + JsonString(problem.detail) +
            ",\"libraryCode\":" + std::to_string(problem.libraryCode) + "}";
  }
  return json + "]";
}

}  // namespace

// Cancellation is tested first, because a check stopped early may have no problems yet and would
// otherwise count as a match. Filtered entries do not affect the outcome.
VerifyOutcome OutcomeOfCheck(const Quovera::VerifyResult& result) {
  if (result.cancelled) return VerifyOutcome::kCancelled;
  return result.problems.empty() ? VerifyOutcome::kMatches : VerifyOutcome::kProblems;
}

// Problems and a failed check share one exit code; only the outcome word in the report tells them
// apart.
int VerifyExitCode(VerifyOutcome outcome) {
  switch (outcome) {
    case VerifyOutcome::kMatches:
      return kExitReady;
    case VerifyOutcome::kProblems:
    case VerifyOutcome::kFailed:
      return kExitFailure;
    case VerifyOutcome::kNoClient:
      return kExitNoClient;
    case VerifyOutcome::kCancelled:
      return kExitCancelled;
    case VerifyOutcome::kBusy:
      return kExitBusy;
  }
  return kExitFailure;
}

std::string VerifyProgressJson(const Quovera::VerifyProgress& progress) {
  return "{\"stage\":\"verify\",\"files\":" + std::to_string(progress.totalFiles) +
         ",\"checked\":" + std::to_string(progress.checkedFiles) +
         ",\"problems\":" + std::to_string(progress.problems) + ",\"bytes\":" + std::to_string(progress.checkedBytes) +
         "}\n";
}

std::string VerifyText(const VerifyReport& report) {
  std::string text = std::string("outcome: ") + OutcomeCode(report.outcome) + "\n";
  if (!report.detail.empty()) text += "detail: " + report.detail + "\n";
  // Other outcomes get no file count, though the lists below are still written when they hold
  // entries.
  if (report.outcome == VerifyOutcome::kMatches || report.outcome == VerifyOutcome::kProblems) {
    text += "files: " + std::to_string(report.result.files) + "\n";
  }
  AppendProblems(text, "problems", report.result.problems);
  AppendProblems(text, "filtered (the branch's filter keeps them out of switches; no problem)",
                 report.result.filtered);
  return text;
}

// Unlike the text form, this writes every field for every outcome, with empty lists as "[]".
std::string VerifyJson(const VerifyReport& report) {
  return std::string("{\"outcome\":") + JsonString(OutcomeCode(report.outcome)) +
         ",\"exitCode\":" + std::to_string(VerifyExitCode(report.outcome)) +
         ",\"detail\":" + JsonString(report.detail) + ",\"files\":" + std::to_string(report.result.files) +
         ",\"bytes\":" + std::to_string(report.result.bytes) + ",\"filtered\":" + ProblemsJson(report.result.filtered) +
         ",\"problems\":" + ProblemsJson(report.result.problems) + "}\n";
}

}  // namespace Arvendel::Cli
