// arvendel-cli on a game another run works on, or one a switch left half-installed: the
// second run is refused with its own exit code and the game untouched; a switch killed or
// cancelled during its install says what to run, status says it too, and running that
// switch again completes it.
#include <signal.h>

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
using Quovera::test::WorldStandin;

// Checks how separate runs of the program learn about each other through what they find in the
// game folder. Two things decide the answer: a lock that a live run holds, and an install marker
// that outlasts the run that wrote it. The tests produce these states either directly through the
// library, from the test process, or by signalling a real switch in the middle of its install.
// Later runs of status and switch on the same folder must then describe the state correctly and
// recover from it.
class InterruptedCommandTest : public ::testing::Test {
 protected:
  // The command itself is the first of args, unlike in a helper fixed to one command, because
  // these tests mix switch, repair, verify and status on one game.
  port::test::ProgramResult Run(std::vector<std::string> args, std::vector<std::pair<std::string, int>> signalsOnOutput = {}) {
    port::test::ProgramRun run;
    run.argv = {m_cli};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.argv.insert(run.argv.end(), {"--game", m_world.GameFolder()});
    run.workingDirectory = m_world.Program().Path();
    run.signalsOnOutput = std::move(signalsOnOutput);
    return port::test::RunProgram(run);
  }
  const demoworld::World& World() const { return m_world.World(); }
  // The exact sentence that both status and a cancelled switch must print. Sharing it here keeps
  // the two in step: a change of wording in the program has to reach both.
  std::string HalfInstalled() const {
    return "the game is half-installed (an interrupted switch to " + World().b.id + "): run `arvendel-cli switch " +
           World().b.id + "` again or `arvendel-cli repair`";
  }
  // Matching files are not enough: status must also have stopped reporting an interruption, or the
  // player would be told to repair a finished game.
  void ExpectSwitchedAndReady() {
    EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromSwitched());
    const port::test::ProgramResult status = Run({"status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_EQ(status.out.find("interrupted"), std::string::npos) << status.out;
  }

  WorldStandin m_world;
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(InterruptedCommandTest, ASecondRunOnALockedGameIsRefusedWithCode7AndTheGameIsUntouched) {
  // The lock belongs to the test process, so each child meets it as a foreign one. It is held
  // until the test ends.
  const Quovera::GameLock held(m_world.GameFolder());  // as a switch in another program holds it
  // Without the lock the commands below would really run and change the game.
  ASSERT_EQ(held.GetState(), Quovera::GameLock::State::kHeld);
  // verify is refused as well, although it only checks: files read during another run's install
  // could look damaged.
  const struct {
    std::vector<std::string> args;
    const char* outcome;
  } commands[] = {
      {{"switch", World().b.id}, "outcome: busy"},
      {{"repair"}, "outcome: busy"},
      {{"verify"}, "outcome: busy"},
      {{"switch", World().b.id, "--json"}, "\"outcome\":\"busy\""},
  };
  for (const auto& command : commands) {
    SCOPED_TRACE(command.args.front());
    const port::test::ProgramResult result = Run(command.args);
    EXPECT_EQ(result.status, 7) << result.out << result.err;
    EXPECT_NE(result.out.find(command.outcome), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("another switch or repair is running on this game"), std::string::npos) << result.out;
  }
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
}

TEST_F(InterruptedCommandTest, ASwitchKilledDuringItsInstallIsReportedByStatusAndCompletedByTheSameSwitch) {
  // The awaited text is a log line that marks the install at work, hence --verbose. SIGKILL cannot
  // be caught, so the program gets no chance to tidy up or print an outcome.
  const port::test::ProgramResult killed = Run({"switch", World().b.id, "--verbose"}, {{"RunExtract on: ", SIGKILL}});
  // A death by signal is reported as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.out << killed.err;

  const port::test::ProgramResult status = Run({"status"});
  // The full advice goes to standard output, while standard error carries a shorter warning,
  // checked next.
  EXPECT_NE(status.out.find("interrupted: " + HalfInstalled() + "\n"), std::string::npos) << status.out;
  EXPECT_NE(status.err.find("an interrupted switch to " + World().b.id), std::string::npos) << status.err;
  const port::test::ProgramResult json = Run({"status", "--json"});
  EXPECT_NE(json.out.find("\"interruptedSwitch\":{\"target\":\"" + World().b.id + "\""), std::string::npos) << json.out;

  const port::test::ProgramResult again = Run({"switch", World().b.id});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  ExpectSwitchedAndReady();
}

TEST_F(InterruptedCommandTest, StatusDuringAnotherRunsInstallSaysItRunsNotThatItWasCutOff) {
  // Written by hand to stand for an install in progress; the game files themselves stay those of
  // branch A.
  Quovera::InstallMarker marker;
  marker.target = World().b.id;
  std::error_code error;
  Quovera::WriteInstallMarker(m_world.GameFolder(), marker, error);
  ASSERT_FALSE(error);
  {
    // Released at the end of this block. The marker stays the same throughout, so the lock alone
    // makes the difference between the two status runs.
    const Quovera::GameLock held(m_world.GameFolder());  // a switch in another program, installing
    const port::test::ProgramResult status = Run({"status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_NE(status.out.find("running: another switch or repair is running on this game\n"), std::string::npos)
        << status.out;
    EXPECT_EQ(status.out.find("interrupted"), std::string::npos) << status.out;
    EXPECT_EQ(status.err.find("between branches"), std::string::npos) << status.err;
  }
  const port::test::ProgramResult after = Run({"status"});
  EXPECT_NE(after.out.find("interrupted: " + HalfInstalled() + "\n"), std::string::npos) << after.out;
  // The leading newline ties the match to the start of a line, so the word may still occur inside
  // other text.
  EXPECT_EQ(after.out.find("\nrunning:"), std::string::npos) << after.out;
}

TEST_F(InterruptedCommandTest, ASwitchCancelledDuringItsInstallSaysTheGameIsHalfInstalledAndWhatToRun) {
  // The same text is awaited as for the kill, but SIGTERM can be handled: the run ends with the
  // cancel code 6 and explains the state itself.
  const port::test::ProgramResult cancelled = Run({"switch", World().b.id, "--verbose"}, {{"RunExtract on: ", SIGTERM}});
  EXPECT_EQ(cancelled.status, 6) << cancelled.out << cancelled.err;
  EXPECT_NE(cancelled.out.find("outcome: cancelled\n"), std::string::npos) << cancelled.out;
  EXPECT_NE(cancelled.out.find("detail: " + HalfInstalled() + "\n"), std::string::npos) << cancelled.out;

  // A half-installed game must still accept its interrupted target, where a completed one would
  // answer that it is already on that branch.
  const port::test::ProgramResult again = Run({"switch", World().b.id});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  ExpectSwitchedAndReady();
}

}  // namespace
