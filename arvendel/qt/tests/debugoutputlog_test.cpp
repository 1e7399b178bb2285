// The window program's debug output: INFO records of the log, on standard error only
// when asked for.
#include "debugoutputlog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "logcapture.h"
#include "port/debug_output.h"

namespace Arvendel::View {
namespace {

// Follows one debug line to its destinations. While a DebugOutputToLog exists the line becomes an
// INFO record, and the constructor's flag decides whether standard error gets it too; once the
// object is gone the line goes to standard error alone. A separate test covers how ARVENDEL_DEBUG
// is read.
constexpr const char* kTraceLine = "[VFS][TRACE]VFSHelper::CreateFile() \\Data\\a.txt\n";
// The line without its newline, which the log record does not keep.
constexpr const char* kTraceRecord = "[VFS][TRACE]VFSHelper::CreateFile() \\Data\\a.txt";

TEST(DebugOutputToLogTest, TraceLinesBecomeLogRecordsAndStayOffStandardErrorUnlessAsked) {
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "ARVENDEL_DEBUG=1" : "default");
    Quovera::test::LogCapture log;
    testing::internal::CaptureStderr();
    {
      // Routing lasts as long as this object, so the block ends it before the captured text is
      // read.
      const DebugOutputToLog routing(shown);
      port::OutputDebugText(kTraceLine);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.Count(Quovera::LogLevel::kInfo, kTraceRecord), 1u);
    EXPECT_EQ(err, shown ? kTraceLine : "");
  }
}

TEST(DebugOutputToLogTest, AfterwardsTheOutputIsStandardErrorAgain) {
  Quovera::test::LogCapture log;
  { const DebugOutputToLog routing(false); }
  testing::internal::CaptureStderr();
  port::OutputDebugText(kTraceLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kTraceLine);
  // The log capture is still alive here, so a count of zero means the record was not made.
  EXPECT_EQ(log.Count(Quovera::LogLevel::kInfo, kTraceRecord), 0u);
}

TEST(DebugOutputToLogTest, OnlyArvendelDebugOneAsksForStandardError) {
  const struct {
    const char* value;
    bool requested;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"yes", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    // A null value stands for an unset variable, which setenv cannot express.
    if (c.value == nullptr) {
      unsetenv("ARVENDEL_DEBUG");
    } else {
      setenv("ARVENDEL_DEBUG", c.value, 1);
    }
    EXPECT_EQ(DebugOutputRequested(), c.requested);
  }
  // The environment belongs to the whole process; a value left here would reach later tests.
  unsetenv("ARVENDEL_DEBUG");
}

}  // namespace
}  // namespace Arvendel::View
