// arvendel-cli switch killed outright while it makes big files from their old versions,
// then run again: the second run still arrives at branch B, taking the delta of each big
// file again (or what the first run checked), and its output says how much was saved.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_program.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::WorldStandin;

demoworld::WorldOptions EditedBigFiles() {
  demoworld::WorldOptions options;
  options.bigMinSize = 5 << 20;
  options.bigMaxSize = 6 << 20;
  options.bigEditPercent = 2;
  return options;
}

class SwitchDeltaCommandTest : public ::testing::Test {
 protected:
  port::test::ProgramResult Switch(std::vector<std::pair<std::string, int>> signalsOnOutput = {}) {
    port::test::ProgramRun run;
    run.argv = {m_cli, "switch", m_world.World().b.id, "--json", "--verbose", "--game", m_world.GameFolder()};
    run.workingDirectory = m_world.Program().Path();
    run.signalsOnOutput = std::move(signalsOnOutput);
    return port::test::RunProgram(run);
  }

  WorldStandin m_world{EditedBigFiles()};
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(SwitchDeltaCommandTest, KilledDuringADeltaTheNextRunStillArrives) {
  // The ranges of one big file are held back: the kill comes while its delta runs.
  const std::string held = WorldStandin::ObjectKey(m_world.World().b, "Movies/trailer_00.bik");
  m_world.Restart(held + " delay 20000");
  const port::test::ProgramResult killed =
      Switch({{"[VersionSwitcher::Download] Delta of Movies/credits.bik:", SIGKILL}});
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;

  m_world.Restart("");
  const port::test::ProgramResult result = Switch();
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  EXPECT_NE(result.err.find("[VersionSwitcher::Download] Delta of Movies/trailer_00.bik:"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[VersionSwitcher::Download] Deltas saved "), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("\"savedBytes\":0,\"succeeded\":true}\n{\"outcome\""), std::string::npos) << result.out;
  EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromSwitched());
  EXPECT_FALSE(fs::exists(m_world.GameFolder() + "/.tmpswitch"));
}

}  // namespace
