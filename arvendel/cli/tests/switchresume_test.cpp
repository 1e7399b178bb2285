// arvendel-cli switch killed outright (SIGKILL: no clean-up runs) at several points of its
// download, then run again: each run takes what the runs before it downloaded and checked
// instead of fetching it again, and the last one leaves the game folder as branch B.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_program.h"
#include "storageclient/digest.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::KeptDownloads;
using Quovera::test::ObjectKeysOfDigest;
using Quovera::test::WorldStandin;

class SwitchResumeCommandTest : public ::testing::Test {
 protected:
  port::test::ProgramResult Switch(std::vector<std::pair<std::string, int>> signalsOnOutput = {}) {
    port::test::ProgramRun run;
    run.argv = {m_cli, "switch", m_world.World().b.id, "--json", "--verbose", "--game", m_world.GameFolder()};
    run.workingDirectory = m_world.Program().Path();
    run.signalsOnOutput = std::move(signalsOnOutput);
    return port::test::RunProgram(run);
  }
  // Requests of the last run for objects whose digest is among digests.
  size_t RequestsFor(const std::vector<std::string>& digests) {
    m_world.Stop();
    size_t requests = 0;
    for (const std::string& digest : digests) {
      for (const std::string& key : ObjectKeysOfDigest(m_world.World(), digest)) requests += m_world.RequestCount(key);
    }
    return requests;
  }
  // The kept downloads whose bytes are whole. A kill while kept bytes are being written
  // leaves a short file under the digest's name; the next run finds it damaged and
  // fetches that file again, as it should.
  std::vector<std::string> IntactKeptDownloads() {
    std::vector<std::string> intact;
    for (const std::string& digest : KeptDownloads(m_world.GameFolder())) {
      const std::string file = m_world.GameFolder() + "/.tmpswitch/resume/" + digest;
      if (Nimbra::HttpClient::DigestsMatch(digest, Nimbra::HttpClient::Md5OfFile(file))) intact.push_back(digest);
    }
    return intact;
  }

  WorldStandin m_world;
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(SwitchResumeCommandTest, KilledAtSeveralPointsOfTheDownloadEachRunReusesWhatTheRunsBeforeChecked) {
  // Half of B's files are held back, so every kill point is reached while the download runs.
  const std::string delayed = Quovera::test::DelayEveryOtherObject(m_world.World(), 20000);
  const struct {
    const char* what;
    const char* text;  // SIGKILL once the output holds it
  } points[] = {
      {"as the download starts", "{\"stage\":\"downloading\","},
      {"right after a plain file's digest check", "Downloaded: "},
      {"right after a packed file's digest check", "Downloaded buffer: "},
      {"after a packed file went into its temporary package", "Write to vfs: "},
  };
  std::vector<std::string> kept;
  for (const auto& point : points) {
    SCOPED_TRACE(point.what);
    m_world.Restart(delayed);
    const port::test::ProgramResult result = Switch({{point.text, SIGKILL}});
    EXPECT_EQ(result.status, 128 + SIGKILL) << result.out << result.err;
    // Nothing an earlier run checked was fetched again.
    EXPECT_EQ(RequestsFor(kept), 0u);
    // What was kept stays kept.
    const std::vector<std::string> now = IntactKeptDownloads();
    EXPECT_TRUE(std::includes(now.begin(), now.end(), kept.begin(), kept.end()));
    kept = now;
  }
  EXPECT_FALSE(kept.empty());

  m_world.Restart("");
  const port::test::ProgramResult result = Switch();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_EQ(RequestsFor(kept), 0u);
  EXPECT_NE(result.err.find("[VersionSwitcher::Download] Reused "), std::string::npos) << result.err;
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());
  EXPECT_FALSE(fs::exists(m_world.GameFolder() + "/.tmpswitch"));
}

}  // namespace
