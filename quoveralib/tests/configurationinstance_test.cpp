// The process-wide configuration, made once in a fresh process (the startup probe).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "child_program.h"
#include "programfolder.h"
#include "standinbucket.h"

namespace Quovera {
namespace {

// Counts the places where ending is followed directly by a line break. That is what keeps the two
// records apart: "] Loading config" does not match within "] Loading config done", because a space
// follows there. A last line without a line break is not counted.
size_t CountLines(const std::string& text, const std::string& ending) {
  size_t count = 0;
  for (size_t at = text.find(ending + "\n"); at != std::string::npos; at = text.find(ending + "\n", at + 1)) ++count;
  return count;
}

TEST(ConfigurationInstanceTest, IsMadeOnceFromTheWorkingDirectoryOfItsFirstUse) {
  test::StandinBucket bucket;
  bucket.Start();
  bucket.Put("/main.yaml", "VersionSwitch:\n  b: {NameKey: k, ConfigFile: /b.yaml}\n");
  test::ProgramFolder folder("configuration-instance");
  folder.WriteStaticConfig(bucket.Fields().Yaml());

  port::test::ProgramRun run;
  run.argv = {STARTUP_PROBE_PATH, folder.Path()};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "same=1 static=1 dynamic=1 logdir=" + folder.Path() + "/Log\n");
  bucket.Stop();
  // One request and, below, one pair of log records show that the configuration was loaded a
  // single time, although the probe compares more than one use of it ("same=1").
  EXPECT_EQ(bucket.RequestCount("/main.yaml"), 1u);

  std::ifstream in(folder.Path() + "/Log/QuoveraLib.INFO");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(CountLines(log, "] Loading config"), 1u) << log;
  EXPECT_EQ(CountLines(log, "] Loading config done"), 1u);
}

// A working directory the program cannot write to: no log folder, records on standard
// error, and the program goes on.
TEST(ConfigurationInstanceTest, AReadOnlyWorkingDirectoryStillRuns) {
  test::ProgramFolder folder("configuration-read-only");
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::error_code error;
  // Some users, root for one, can write in spite of the permission bits. If creating a folder
  // works here, the case cannot be set up, so the test is skipped rather than failed.
  if (std::filesystem::create_directory(folder.Path() + "/probe", error)) {
    std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
    GTEST_SKIP() << "permissions do not stop this user";
  }
  port::test::ProgramRun run;
  run.argv = {STARTUP_PROBE_PATH, folder.Path()};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  // Write access is given back before the first ASSERT, which would leave the test at once and
  // with it a folder that cannot be emptied.
  std::filesystem::permissions(folder.Path(), std::filesystem::perms::owner_all);
  ASSERT_EQ(result.status, 0) << result.err;
  // No "QVC" was written to this folder either, so both documents stay unloaded; the probe still
  // ends with status 0.
  EXPECT_EQ(result.out, "same=1 static=0 dynamic=0 logdir=\n");
  EXPECT_NE(result.err.find("[QVLog::QVLog] Logging to standard error: "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("] Loading config done"), std::string::npos);
}

}  // namespace
}  // namespace Quovera
