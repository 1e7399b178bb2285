// arvendel-cli switch on a game folder whose disk fills up during the download: the switch
// fails with a line naming the folder and how much was being written, the game stays as
// it was (its old feature list included), what was checked is kept, and once there is
// room again the next switch completes without fetching the kept files again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_program.h"
#include "smalldisk.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::KeptDownloads;
using Quovera::test::ObjectKeysOfDigest;
using Quovera::test::WorldStandin;

constexpr uint64_t kDiskBytes = 32 << 20;

class SwitchFullDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!m_disk.Mounted()) GTEST_SKIP() << "no full-disk run here: " << m_disk.Why();
  }
  port::test::ProgramResult Switch() {
    port::test::ProgramRun run;
    run.argv = {m_cli, "switch", m_world.World().b.id, "--game", m_world.GameFolder()};
    run.workingDirectory = m_world.Program().Path();
    return port::test::RunProgram(run);
  }

  WorldStandin m_world;
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
  Quovera::test::GameOnSmallDisk m_disk{m_world, kDiskBytes};  // unmounted before the world goes
};

TEST_F(SwitchFullDiskTest, ADownloadIntoAFullDiskFailsNamingTheFolderAndTheNextSwitchCompletesOnceThereIsRoom) {
  // Room for some of the small files, not for all of them and the big ones.
  m_disk.Fill(48 * 1024);
  const port::test::ProgramResult failed = Switch();
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_NE(failed.out.find("outcome: failed\n"), std::string::npos) << failed.out;
  const std::string line = " bytes into " + m_world.GameFolder() + "/.tmpswitch/";
  const size_t at = failed.out.find(line);
  ASSERT_NE(at, std::string::npos) << failed.out;
  const size_t start = failed.out.rfind("Cannot write ", at);
  ASSERT_NE(start, std::string::npos) << failed.out;
  EXPECT_GT(std::stoull(failed.out.substr(start + 13)), 0u) << failed.out;
  EXPECT_NE(failed.out.find(": No space left on device", at), std::string::npos) << failed.out;

  m_disk.Free();
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
  EXPECT_EQ(Quovera::test::LeftBesidesKeptDownloads(m_world.GameFolder()), "");
  const std::vector<std::string> kept = KeptDownloads(m_world.GameFolder());
  EXPECT_FALSE(kept.empty());

  m_world.Restart("");
  const port::test::ProgramResult next = Switch();
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  m_world.Stop();
  for (const std::string& digest : kept) {
    for (const std::string& key : ObjectKeysOfDigest(m_world.World(), digest)) {
      EXPECT_EQ(m_world.RequestCount(key), 0u) << key;
    }
  }
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());
  EXPECT_FALSE(fs::exists(m_world.GameFolder() + "/.tmpswitch"));
}

}  // namespace
