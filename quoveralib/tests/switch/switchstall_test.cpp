// A switch whose storage service stops sending in the middle of a file: the transfer is
// stopped after the stall time-out, counts as a failed attempt and is said so in the log.
#include <gtest/gtest.h>

#include <algorithm>

#include "logcapture.h"
#include "switchrun.h"
#include "worldstandin.h"

namespace Quovera {
namespace {

using test::LogCapture;
using test::SwitchRun;
using test::WorldStandin;

// The one second here also stands in the text Stalled() builds, so the two have to change
// together.
SwitchOptions StallAfterOneSecond() {
  SwitchOptions options;
  options.stallTimeout = std::chrono::seconds(1);
  return options;
}

class SwitchStallTest : public ::testing::Test {
 protected:
  std::string Path() const { return test::ChangedPlainFile(m_world.World()); }
  std::string Key(const std::string& path) const { return WorldStandin::ObjectKey(m_world.World().b, path); }
  // The text stops before the attempt number: a test can add "1 of 4 was stopped" to match one
  // exact line, or count the lines of all attempts by this part alone.
  std::string Stalled(const std::string& key) const {
    return "[ObjectDownloader] " + key + ": nothing was received for 1 s; attempt ";
  }

  WorldStandin m_world;
  LogCapture m_log;
};

TEST_F(SwitchStallTest, AStalledTransferIsStoppedAndTheNextAttemptFetchesTheFile) {
  const std::string key = Key(Path());
  // The second rule limits the stall to the first request, so attempt 1 is stopped and attempt 2
  // gets the file: one warning and two requests.
  m_world.Restart(key + " stall-after 1\n" + key + " first 1\n");
  SwitchRun run(m_world, StallAfterOneSecond());
  EXPECT_TRUE(run.Switch());
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << test::Describe(m_world.DifferencesFromSwitched());
  EXPECT_EQ(m_log.Count(LogLevel::kWarning, Stalled(key) + "1 of 4 was stopped"), 1u);
  m_world.Stop();
  EXPECT_EQ(m_world.RequestCount(key), 2u);
}

TEST_F(SwitchStallTest, AFileThatAlwaysStallsFailsTheSwitchInsteadOfHangingIt) {
  const std::string path = Path();
  const std::string key = Key(path);
  // With no "first" rule beside it, the stall hits every request for this file, so no attempt can
  // succeed.
  m_world.Restart(key + " stall-after 0\n");
  SwitchRun run(m_world, StallAfterOneSecond());
  EXPECT_FALSE(run.Switch());
  const SwitchProgress last = run.Last();
  EXPECT_EQ(last.stage, StageNumber(SwitchStage::kFinished));
  // The path is recorded once for the first pass and once for the retry pass, and the list keeps
  // both entries.
  EXPECT_EQ(std::count(last.failedFiles.begin(), last.failedFiles.end(), path), 2) << "both passes";
  // Four attempts in each of the two passes make eight warnings, while the final error of a pass
  // is logged once, hence the two below.
  EXPECT_EQ(m_log.CountContaining(LogLevel::kWarning, Stalled(key)), 8u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kQuietError, "Failed download file: " + m_world.GameFolder() +
                                                        "/.tmpswitch/files/" + path + " Error: "),
            2u);
  EXPECT_EQ(m_log.CountContaining(LogLevel::kQuietError, "Operation too slow"), 2u);
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << test::Describe(m_world.DifferencesFromInstalledA());
}

}  // namespace
}  // namespace Quovera
