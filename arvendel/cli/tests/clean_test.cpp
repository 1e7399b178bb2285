// arvendel-cli status and clean on the downloads a switch that did not install kept in the
// game folder: status counts them, clean removes them (not while another run holds the
// game), and a game with nothing kept shows no such line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_program.h"
#include "quoveralib/gamelock.h"
#include "quoveralib/installmarker.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::KeptDownloads;
using Quovera::test::WorldStandin;

// Runs status, switch and clean as child processes on one demo world and compares what they print
// with what lies in the game folder. The first test is a chain whose order matters: a switch has
// to fail and leave downloads behind before status can count them, and clean is tried under a held
// lock before it is let through. The expected count is taken from the disk by the test itself. The
// second test covers what clean leaves alone and where it refuses to work.
class CleanCommandTest : public ::testing::Test {
 protected:
  port::test::ProgramResult Run(std::vector<std::string> args) {
    port::test::ProgramRun run;
    run.argv = {m_cli};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.argv.insert(run.argv.end(), {"--game", m_world.GameFolder()});
    run.workingDirectory = m_world.Program().Path();
    return port::test::RunProgram(run);
  }

  WorldStandin m_world;
  // Initialised from m_world, so it has to stay declared after it.
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(CleanCommandTest, StatusCountsTheKeptDownloadsAndCleanRemovesThem) {
  // The baseline: before any switch, status prints no line about kept downloads.
  const port::test::ProgramResult none = Run({"status"});
  EXPECT_EQ(none.out.find("kept downloads"), std::string::npos) << none.out;

  // One object that always fails: everything else arrives and is kept.
  m_world.Restart(WorldStandin::ObjectKey(m_world.World().b, Quovera::test::ChangedPlainFile(m_world.World())) +
                  " status 500\n");
  EXPECT_EQ(Run({"switch", m_world.World().b.id}).status, 1);
  const size_t kept = KeptDownloads(m_world.GameFolder()).size();
  // Stops here if nothing was kept, because the later checks would then have no downloads to count
  // or remove.
  ASSERT_GT(kept, 0u);

  const port::test::ProgramResult status = Run({"status"});
  EXPECT_EQ(status.status, 0);
  // The byte count follows "files, " and is left out of the comparison.
  EXPECT_NE(status.out.find("kept downloads: " + std::to_string(kept) + " files, "), std::string::npos) << status.out;
  const port::test::ProgramResult json = Run({"status", "--json"});
  EXPECT_NE(json.out.find("\"keptDownloads\":{\"files\":" + std::to_string(kept) + ",\"bytes\":"), std::string::npos)
      << json.out;

  {
    // Held by the test process until the end of this block. The child started inside must be
    // refused, and the clean after the block needs the lock to be free again.
    const Quovera::GameLock held(m_world.GameFolder());  // a switch in another program
    const port::test::ProgramResult busy = Run({"clean"});
    EXPECT_EQ(busy.status, 7) << busy.out << busy.err;
    EXPECT_NE(busy.out.find("another switch or repair is running on this game"), std::string::npos) << busy.out;
    // A refused clean must not have removed part of the files before it gave up.
    EXPECT_EQ(KeptDownloads(m_world.GameFolder()).size(), kept);
  }
  const port::test::ProgramResult cleaned = Run({"clean"});
  EXPECT_EQ(cleaned.status, 0) << cleaned.out << cleaned.err;
  EXPECT_NE(cleaned.out.find("outcome: cleaned\nremoved: " + std::to_string(kept) + " files, "), std::string::npos)
      << cleaned.out;
  // The folder itself has to go, not just the files in it.
  EXPECT_FALSE(fs::exists(m_world.GameFolder() + "/.tmpswitch"));
  // Neither the failed switch nor clean may have changed the installed version.
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
  EXPECT_EQ(Run({"status"}).out.find("kept downloads"), std::string::npos);

  // With nothing left to remove, clean still succeeds and reports zero files and bytes.
  const port::test::ProgramResult again = Run({"clean", "--json"});
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("\"removed\":{\"files\":0,\"bytes\":0}"), std::string::npos) << again.out;
}

TEST_F(CleanCommandTest, CleanKeepsTheMarkerOfAnInterruptedInstallAndRefusesAFolderWithoutAGame) {
  Quovera::InstallMarker marker;
  marker.target = m_world.World().b.id;
  std::error_code error;
  // Writes the marker directly, so the folder looks as if an install had been interrupted without
  // running one.
  Quovera::WriteInstallMarker(m_world.GameFolder(), marker, error);
  ASSERT_FALSE(error);
  EXPECT_EQ(Run({"clean"}).status, 0);
  EXPECT_TRUE(Quovera::ReadInstallMarker(m_world.GameFolder()).has_value());

  port::test::ProgramRun run;
  // Built by hand because Run would append the demo world's game folder. The program's own folder
  // stands in as one without a game.
  run.argv = {m_cli, "clean", "--game", m_world.Program().Path()};
  run.workingDirectory = m_world.Program().Path();
  const port::test::ProgramResult noGame = port::test::RunProgram(run);
  EXPECT_EQ(noGame.status, 3) << noGame.out << noGame.err;
  EXPECT_NE(noGame.out.find("outcome: no-client"), std::string::npos) << noGame.out;
}

}  // namespace
