// The errors the terminal front end reports: the log's ERROR records, less the quiet ones
// (records the log keeps that report no failure).
#include "terminaldiagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quoveralib/qvlog.h"

namespace Arvendel::Cli {
namespace {

TEST(TerminalDiagnosticsTest, QuietErrorRecordsAreNotAmongTheErrors) {
  TerminalDiagnostics diagnostics(/*verbose=*/false, /*echoProblems=*/false);
  Quovera::QVLog::Instance().QuietError("attrib -r \"/games/vortana/*.*\" /S /D");
  Quovera::QVLog::Instance().Error("[Test] a failure");
  Quovera::QVLog::Instance().QuietError("33");
  EXPECT_EQ(diagnostics.Errors(), std::vector<std::string>{"[Test] a failure"});
}

}  // namespace
}  // namespace Arvendel::Cli
