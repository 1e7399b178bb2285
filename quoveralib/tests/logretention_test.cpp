#include "logretention.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tempfolder.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// Process ids that no process has (above what the system hands out) and that one has.
constexpr const char* kEndedPid = "4000000001";
constexpr const char* kRunningPid = "1";

class LogRetentionTest : public ::testing::Test {
 protected:
  // A glog file of run n (older runs have smaller n: its files were last changed n
  // minutes after the first) with bytes bytes.
  std::string AddRunFile(int n, const std::string& severity, size_t bytes, const std::string& pid = kEndedPid) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "20270103-%02d%02d00", 10 + n / 60, n % 60);
    const std::string name = "QuoveraLib.host.user.log." + severity + "." + stamp + "." + pid;
    AddFile(name, bytes, n);
    return name;
  }
  void AddFile(const std::string& name, size_t bytes, int minute) {
    const fs::path path = fs::path(m_folder.Path()) / name;
    std::ofstream(path) << std::string(bytes, 'x');
    fs::last_write_time(path, m_start + std::chrono::minutes(minute));
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_folder.Path()))
      names.insert(entry.path().filename().string());
    return names;
  }

  standin::TempFolder m_folder{"log-retention"};
  const fs::file_time_type m_start = fs::file_time_type::clock::now() - std::chrono::hours(24);
};

TEST_F(LogRetentionTest, TheOldestRunsGoFirstUntilTheCountAndTheSizeFit) {
  const struct {
    const char* name;
    LogRetention keep;
    int runs;          // runs 0 .. runs-1 of 10 bytes each (INFO 6, WARNING 4)
    int firstKept;     // the oldest run that stays
  } cases[] = {
      {"count", {20, 1 << 20}, 25, 6},     // 19 earlier runs beside the new one
      {"few_runs", {20, 1 << 20}, 5, 0},
      {"size", {20, 35}, 25, 22},          // three runs of 10 bytes fit in 35
      {"newest_above_the_cap", {20, 5}, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m_folder.Path());
    fs::create_directories(m_folder.Path());
    std::set<std::string> kept;
    for (int n = 0; n < c.runs; ++n) {
      const std::string info = AddRunFile(n, "INFO", 6);
      const std::string warning = AddRunFile(n, "WARNING", 4);
      if (n >= c.firstKept) kept.insert({info, warning});
    }
    const LogCleanup cleanup = RemoveOldRuns(m_folder.Path(), "QuoveraLib", c.keep);
    EXPECT_EQ(Names(), kept);
    EXPECT_EQ(cleanup.runs, static_cast<size_t>(c.firstKept));
    EXPECT_EQ(cleanup.files, 2u * c.firstKept);
    EXPECT_EQ(cleanup.bytes, 10u * c.firstKept);
  }
}

// glog makes a run's WARNING and ERROR files with their first record, a second or hours
// after the INFO file: they belong to the run of the INFO file of the same process.
TEST_F(LogRetentionTest, FilesMadeLaterInARunStayWithIt) {
  std::set<std::string> kept;
  size_t removedFiles = 0;
  for (int n = 0; n < 25; ++n) {
    const std::string pid = "40000001" + std::to_string(10 + n);
    const auto add = [&](const std::string& severity, const std::string& stamp) {
      const std::string name = "QuoveraLib.host.user.log." + severity + "." + stamp + "." + pid;
      AddFile(name, 5, n);
      if (n >= 6) kept.insert(name);
      if (n < 6) ++removedFiles;
    };
    char minute[8];
    std::snprintf(minute, sizeof minute, "%02d", n);
    add("INFO", std::string("20270103-10") + minute + "58");
    add("WARNING", std::string("20270103-10") + minute + "59");                 // a second later
    if (n % 2 == 1) add("ERROR", std::string("20270103-12") + minute + "00");  // two hours later
  }
  const LogCleanup cleanup = RemoveOldRuns(m_folder.Path(), "QuoveraLib", {20, 1 << 20});
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(cleanup.runs, 6u);
  EXPECT_EQ(cleanup.files, removedFiles);
}

TEST_F(LogRetentionTest, OlderRunsGoOnceANewerOneDidNotFit) {
  AddRunFile(0, "INFO", 10);   // would fit, but is older than one that does not
  AddRunFile(1, "INFO", 100);
  const std::string newest = AddRunFile(2, "INFO", 10);
  RemoveOldRuns(m_folder.Path(), "QuoveraLib", {20, 50});
  EXPECT_EQ(Names(), std::set<std::string>{newest});
}

TEST_F(LogRetentionTest, RunningRunsOtherFilesAndLiveLinksStay) {
  const std::string running = AddRunFile(0, "INFO", 100, kRunningPid);  // oldest, but its program still writes
  const std::string removed = AddRunFile(1, "INFO", 100);
  const std::string newest = AddRunFile(2, "INFO", 100);
  AddFile("Kyrrel.host.user.log.INFO.20270103-100000.4000000001", 100, 0);  // another program
  AddFile("QuoveraLib.host.user.log.INFO.notastamp", 100, 0);
  AddFile("notes.txt", 100, 0);
  fs::create_symlink(removed, fs::path(m_folder.Path()) / "QuoveraLib.WARNING");
  fs::create_symlink(newest, fs::path(m_folder.Path()) / "QuoveraLib.INFO");
  fs::create_symlink("elsewhere", fs::path(m_folder.Path()) / "other.INFO");

  const LogCleanup cleanup = RemoveOldRuns(m_folder.Path(), "QuoveraLib", {2, 1 << 20});
  EXPECT_EQ(Names(), (std::set<std::string>{running, newest, "Kyrrel.host.user.log.INFO.20270103-100000.4000000001",
                                            "QuoveraLib.host.user.log.INFO.notastamp", "notes.txt",
                                            "QuoveraLib.INFO", "other.INFO"}));
  EXPECT_EQ(cleanup.files, 1u);
}

TEST_F(LogRetentionTest, AMissingFolderRemovesNothing) {
  const LogCleanup cleanup = RemoveOldRuns(m_folder.Path() + "/none", "QuoveraLib", {});
  EXPECT_EQ(cleanup.files, 0u);
}

}  // namespace
}  // namespace Quovera
