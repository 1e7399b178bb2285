/*
 * Runs the clean command: it detects a game, has the application remove the kept downloads and
 * maps the result to a report. The report is printed as text or JSON, and its exit code is the
 * return value.
 */
#include "cleancommand.h"

#include <ostream>

#include "arvendel/app/application.h"
#include "jsontext.h"
#include "statusreport.h"

namespace Arvendel::Cli {
namespace {

// Starts out as a failure, so an outcome that sets nothing of its own is reported as failed with
// exit code 1.
struct CleanReport {
  const char* outcome = "failed";
  int exitCode = kExitFailure;
  std::string detail;
  Quovera::KeptDownloads removed;
};

std::string CleanText(const CleanReport& report) {
  std::string text = std::string("outcome: ") + report.outcome + "\n";
  // Text shows the removed amount only after a success; the JSON form carries it for each outcome.
  if (report.exitCode == kExitReady) text += "removed: " + KeptText(report.removed) + "\n";
  if (!report.detail.empty()) text += "detail: " + report.detail + "\n";
  return text;
}

std::string CleanJson(const CleanReport& report) {
  return std::string("{\"outcome\":") + JsonString(report.outcome) + ",\"exitCode\":" +
         std::to_string(report.exitCode) + ",\"detail\":" + JsonString(report.detail) + ",\"removed\":{\"files\":" +
         std::to_string(report.removed.files) + ",\"bytes\":" + std::to_string(report.removed.bytes) + "}}\n";
}

}  // namespace

int RunClean(const CommandLine& command, const std::string& programFolder, std::ostream& out) {
  CleanReport report;
  {
    // The application lives in this block alone and is gone before the report, which holds its own
    // copies, is printed.
    App::Application app(nullptr, nullptr, App::InlineExecutor());
    app.Start();
    // As the window program starts: from its own folder first, then from the one given.
    App::Status status = app.Detect(programFolder);
    if (command.game) status = app.Detect(*command.game);
    const App::CleanResult result = app.Clean();
    report.removed = result.removed;
    switch (result.outcome) {
      case App::Outcome::kSucceeded:
        report.outcome = "cleaned";
        report.exitCode = kExitReady;
        break;
      case App::Outcome::kNoClient:
        // Without a game folder there is nothing to clean.
        report.outcome = "no-client";
        report.exitCode = kExitNoClient;
        report.detail = NoClientDetail(status, app.Configuration());
        break;
      case App::Outcome::kBusy:
        report.outcome = "busy";
        report.exitCode = kExitBusy;
        report.detail = result.error;
        break;
      default:
        // Outcome and exit code keep their initial failure values; only the reason is added.
        report.detail = result.error;
        break;
    }
  }
  out << (command.json ? CleanJson(report) : CleanText(report)) << std::flush;
  return report.exitCode;
}

}  // namespace Arvendel::Cli
