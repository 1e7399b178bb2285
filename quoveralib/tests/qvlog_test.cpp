/*
 * Exercises the process-wide log and the exceptions that write to it. Within this process, a
 * LogCapture observes the records and the tests compare level, text and number. Because the log is
 * set up once per process, its start is tested through a child program: the startup probe gets a
 * prepared folder as its working directory, and its output, its standard error and the files it
 * leaves are examined. The exception test belongs here because reading the message of an exception
 * writes an error record.
 */
#include "quoveralib/qvlog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "child_program.h"
#include "logcapture.h"
#include "programfolder.h"
#include "quoveralib/qvexception.h"

namespace Quovera {
namespace {

using test::LogCapture;

TEST(QVLogTest, EveryRecordReachesObserversWithItsLevelAndExactText) {
  LogCapture capture;
  QVLog::Instance().Info("[Test] info line");
  // The double blank and the blank at the end would show any trimming or joining of the text.
  QVLog::Instance().Warning("[Test] warning  line ");
  QVLog::Instance().Error("[Test] 错误 line");
  QVLog::Instance().QuietError("[Test] quiet line");
  const std::vector<test::LogRecord> records = capture.Records();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].level, LogLevel::kInfo);
  EXPECT_EQ(records[0].text, "[Test] info line");
  EXPECT_EQ(records[1].level, LogLevel::kWarning);
  EXPECT_EQ(records[1].text, "[Test] warning  line ");
  EXPECT_EQ(records[2].level, LogLevel::kError);
  EXPECT_EQ(records[2].text, "[Test] 错误 line");
  EXPECT_EQ(records[3].level, LogLevel::kQuietError);
  EXPECT_EQ(records[3].text, "[Test] quiet line");
}

// Four threads with 200 records each must give 800; a lost or doubled record changes the count,
// and a record mixed with another would fail the search for its exact text.
TEST(QVLogTest, RecordsFromManyThreadsArriveWholeAndOncePerCall) {
  LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QVLog::Instance().Info("[Test] thread " + std::to_string(t) + " record " + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(capture.Texts(LogLevel::kInfo).size(), 800u);
  EXPECT_EQ(capture.Count(LogLevel::kInfo, "[Test] thread 3 record 199"), 1u);
}

TEST(QVLogTest, RecordsGoToTheLogFolderUnderTheWorkingDirectory) {
  const std::string folder = QVLog::Instance().Directory();
  // An empty directory means that the log writes to standard error, so there would be no folder to
  // look into.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(std::filesystem::path(folder).filename(), "Log");
  QVLog::Instance().Error("[Test] a record for the file");
  bool named = false;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    // rfind with position 0 can match at the start alone, which makes this a test for a prefix.
    named = named || entry.path().filename().string().rfind("QuoveraLib.", 0) == 0;
  }
  EXPECT_TRUE(named) << "no file named after the program in " << folder;
}

TEST(QVExceptionTest, NamesAndWhatLogsEveryCall) {
  const struct {
    // Held as the base class, so a derived exception is cut down to its base part when the table
    // is filled; its name has to survive that, and therefore cannot depend on an overridden
    // method.
    QVException exception;
    const char* name;
  } cases[] = {
      {QVException("m0"), "QV Internal exception"},
      {InvalidGamePathException("/games/x"), "Invalid game path exception"},
      {InvalidGameBranchException(""), "Invalid game branch exception"},
      {InvalidSwitchBranchException("vortana-test"), "Invalid switch branch exception"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.exception.Name(), c.name);
  }
  // The capture starts before the exception is made, so the total of two records shows that what()
  // logs once per call, on the original and on the copy, while making, copying and naming an
  // exception log nothing.
  LogCapture capture;
  const InvalidSwitchBranchException exception("vortana-test");
  const QVException copy = exception;
  EXPECT_STREQ(exception.what(), "vortana-test");
  EXPECT_STREQ(copy.what(), "vortana-test");
  EXPECT_EQ(copy.Name(), "Invalid switch branch exception");
  EXPECT_EQ(capture.Count(LogLevel::kError, "Invalid switch branch exception raised, message: vortana-test"), 2u);
  EXPECT_EQ(capture.Records().size(), 2u);
}

// The log is made once per process, so its start in a working directory where "Log"
// cannot be a folder runs in a fresh process.
TEST(QVLogStartTest, WithoutALogFolderRecordsGoToStandardErrorAfterOneWarning) {
  test::ProgramFolder folder("qvlog-no-folder");
  // A regular file named "Log" makes it impossible to create the folder.
  std::ofstream(folder.Path() + "/Log") << "a file where the folder would go\n";
  port::test::ProgramRun run;
  run.argv = {STARTUP_PROBE_PATH, folder.Path()};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  ASSERT_EQ(result.status, 0) << result.err;
  // The line end right after "logdir=" shows that the probe reported an empty directory.
  EXPECT_NE(result.out.find("logdir=\n"), std::string::npos) << result.out;
  const size_t warning = result.err.find("[QVLog::QVLog] Logging to standard error: the folder ");
  ASSERT_NE(warning, std::string::npos) << result.err;
  // glog starts a record with the first letter of its severity. The nearest "W" before the message
  // must therefore be the first character of that line; on the very first line rfind finds no line
  // end, and npos + 1 wraps to 0, which is the right start.
  EXPECT_EQ(result.err.rfind('W', warning), result.err.rfind('\n', warning) + 1) << "not a WARNING record";
  // The warning has to come ahead of the first record that the program itself writes.
  EXPECT_LT(warning, result.err.find("[StartupProbe] started"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder.Path() + "/Log"));
}

// Every run of a program writes new log files; the folder keeps those of the last 20.
TEST(QVLogStartTest, TheLogFolderKeepsTheFilesOfTheLastTwentyRuns) {
  test::ProgramFolder folder("qvlog-runs");
  const auto infoFiles = [&] {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path() + "/Log")) {
      const std::string name = entry.path().filename().string();
      // Each run leaves one INFO file, so their number is the number of runs kept; links are
      // skipped so that no run counts twice.
      if (!entry.is_symlink() && name.find(".log.INFO.") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  // The folder is full after 20 runs, so each of the last five starts removes one older run.
  for (int i = 0; i < 25; ++i) {
    port::test::ProgramRun run;
    run.argv = {STARTUP_PROBE_PATH, folder.Path()};
    const port::test::ProgramResult result = port::test::RunProgram(run);
    ASSERT_EQ(result.status, 0) << result.err;
  }
  const std::vector<std::string> kept = infoFiles();
  EXPECT_EQ(kept.size(), 20u);
  const auto changed = [&](const std::string& name) {
    return std::filesystem::last_write_time(folder.Path() + "/Log/" + name);
  };
  // The file changed last belongs to the 25th run, whose log must report the removal of a single
  // run.
  const std::string newest = *std::max_element(
      kept.begin(), kept.end(), [&](const std::string& a, const std::string& b) { return changed(a) < changed(b); });
  std::ifstream newestFile(folder.Path() + "/Log/" + newest);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string text((std::istreambuf_iterator<char>(newestFile)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("[QVLog::QVLog] Removed the log files of the 1 oldest runs: "), std::string::npos) << text;
}

}  // namespace
}  // namespace Quovera
