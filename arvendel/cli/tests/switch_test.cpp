// arvendel-cli switch run as a process from a demo world's program folder, against the
// storage stand-in on 127.0.0.1: what it prints, its exit codes, and what it leaves in
// the game folder on success, failure and termination requests.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "child_program.h"
#include "wholefile.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::ChangedPlainFile;
using Quovera::test::DelayEveryObject;
using Quovera::test::Lines;
using Quovera::test::WorldStandin;

// Runs the real command-line program as a child process and judges it from outside, by exit code,
// output and the state of the game folder. The fixture gives each test a fresh world and a copy of
// the program placed in it. Switch() makes one run, and ExpectSwitched() or ExpectUntouched() then
// compares the whole game folder with one of the two states a run may leave. Between runs a test
// can alter the bucket or call Restart() with new rules for how storage answers, while the game
// folder carries over from run to run.
class SwitchCommandTest : public ::testing::Test {
 protected:
  // Callers pass only the branch and flags; the game folder is appended here. Each signalsOnOutput
  // pair is a text and the signal to send once the child's output holds it, which ties a signal to
  // a stage of the run instead of to a timer.
  port::test::ProgramResult Switch(std::vector<std::string> args,
                                   std::vector<std::pair<std::string, int>> signalsOnOutput = {}) {
    port::test::ProgramRun run;
    run.argv = {m_cli, "switch"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.argv.insert(run.argv.end(), {"--game", m_world.GameFolder()});
    run.workingDirectory = m_world.Program().Path();
    run.signalsOnOutput = std::move(signalsOnOutput);
    return port::test::RunProgram(run);
  }
  const demoworld::World& World() const { return m_world.World(); }
  void ExpectSwitched() {
    EXPECT_EQ(m_world.DifferencesFromSwitched(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromSwitched());
    // The downloads kept for a later run live below this folder too, so a completed switch must
    // drop them as well.
    EXPECT_FALSE(fs::exists(m_world.GameFolder() + "/.tmpswitch"));
  }
  // Weaker than the check after a success: files already downloaded and checked may stay for the
  // next run, but nothing else may be left behind.
  void ExpectUntouched() {
    EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
        << Quovera::test::Describe(m_world.DifferencesFromInstalledA());
    EXPECT_EQ(Quovera::test::LeftBesidesKeptDownloads(m_world.GameFolder()), "");
  }

  WorldStandin m_world;
  // Must stay declared after m_world, since members are initialised in declaration order and this
  // one copies the program into that world.
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(SwitchCommandTest, JsonRecordsThenTheOutcomeAndTheFolderIsBranchBAfterwards) {
  const port::test::ProgramResult result = Switch({World().b.id, "--json"});
  EXPECT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  // Fatal, because the checks below index the second-to-last line.
  ASSERT_GE(lines.size(), 2u) << result.out;
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.front() == '{' && line.back() == '}') << line;
  }
  // rfind with position 0 can only match at the start, so comparing its result with 0 is a prefix
  // test.
  EXPECT_EQ(lines.front().rfind("{\"stage\":", 0), 0u) << lines.front();
  EXPECT_NE(lines[lines.size() - 2].find("\"stage\":\"finished\",\"stageNumber\":8,"), std::string::npos) << result.out;
  EXPECT_EQ(lines.back().rfind("{\"outcome\":\"switched\",\"exitCode\":0,\"branchId\":\"" + World().b.id + "\"", 0), 0u)
      << lines.back();
  ExpectSwitched();

  // The client now is branch B: B is no longer among its targets.
  const port::test::ProgramResult again = Switch({World().b.id});
  EXPECT_EQ(again.status, 5) << again.out << again.err;
  // The newline added to this text in the search makes the detail end right after the branch id,
  // so extra wording would fail the test.
  const std::string already = "outcome: not-offered\nbranch: " + World().b.id + "\ndetail: already on " + World().b.id;
  EXPECT_NE(again.out.find(already + "\n"), std::string::npos) << again.out;
  ExpectSwitched();
}

TEST_F(SwitchCommandTest, TheProgressLinesOfASuccessEndAt100Percent) {
  const port::test::ProgramResult result = Switch({World().b.id});
  ASSERT_EQ(result.status, 0) << result.out << result.err;
  const std::vector<std::string> lines = Lines(result.out);
  const auto outcome = std::find(lines.begin(), lines.end(), "outcome: switched");
  ASSERT_NE(outcome, lines.end()) << result.out;
  // std::prev below needs a line before the outcome.
  ASSERT_NE(outcome, lines.begin()) << result.out;
  EXPECT_NE(std::prev(outcome)->find(" 100%"), std::string::npos) << result.out;
}

TEST_F(SwitchCommandTest, AnUnknownBranchIsNotOfferedAndABranchWithoutConfigurationIsUnavailable) {
  const port::test::ProgramResult unknown = Switch({"no-such-branch"});
  EXPECT_EQ(unknown.status, 5) << unknown.out << unknown.err;
  EXPECT_NE(unknown.out.find("outcome: not-offered\nbranch: no-such-branch\ndetail: no branch no-such-branch; the "
                             "installed client (" + World().a.id + ") can switch to " + World().b.id + "\n"),
            std::string::npos)
      << unknown.out;
  ExpectUntouched();

  // B is still a known branch, but its configuration can no longer be fetched. The exit code is 5
  // as for an unknown branch, so only the outcome line tells the two apart.
  fs::remove(m_world.BucketFile(World().b.settings.configFile));
  const port::test::ProgramResult unavailable = Switch({World().b.id});
  EXPECT_EQ(unavailable.status, 5) << unavailable.out << unavailable.err;
  EXPECT_NE(unavailable.out.find("outcome: unavailable\n"), std::string::npos) << unavailable.out;
  ExpectUntouched();
}

TEST_F(SwitchCommandTest, AnObjectFailingAfterAllRetriesIsListedOnceByItsKeyAndTheNextSwitchCompletes) {
  const std::string failing = ChangedPlainFile(World());
  const std::string key = WorldStandin::ObjectKey(World().b, failing);
  const std::string object = m_world.BucketFile(key);
  // Read before any damage, both to restore the object and to know its full length for the "cut
  // short" message.
  const std::string bytes = Quovera::test::ReadWholeFile(object);
  const struct {
    const char* what;
    std::string rules;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"refused", key + " status 500\n", [] {}, "refused by the storage service: HTTP 500"},
      {"missing", "", [&] { fs::remove(object); }, "missing from the bucket: HTTP 404"},
      {"cut short", key + " drop-after 100\n", [] {},
       "truncated: 100 of " + std::to_string(bytes.size()) + " bytes arrived"},
      {"other bytes", "", [&] { Quovera::test::WriteWholeFile(object, "other bytes"); }, "digest mismatch: md5 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Undoes the previous case's damage first, so that each case meets only its own fault;
    // "missing", for one, has deleted the object.
    Quovera::test::WriteWholeFile(object, bytes);
    c.damage();
    m_world.Restart(c.rules);
    const port::test::ProgramResult result = Switch({World().b.id});
    EXPECT_EQ(result.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("outcome: failed\n"), std::string::npos) << result.out;
    // Only the opening of the reason is compared, as the digest mismatch text goes on with digests
    // not spelled out here.
    EXPECT_NE(result.out.find("failed files:\n  " + key + " (" + c.reason), std::string::npos) << result.out;
    // Once, and no temporary path: the per-attempt lines stay in the log.
    EXPECT_EQ(result.out.find(failing), result.out.rfind(failing)) << result.out;
    EXPECT_EQ(result.out.find(".tmpswitch"), std::string::npos) << result.out;
    // Also guarantees that the next case starts from installed branch A again.
    ExpectUntouched();
  }
  // The last case left wrong bytes in the bucket, and the final switch could not succeed with
  // them.
  Quovera::test::WriteWholeFile(object, bytes);

  m_world.Restart("");
  const port::test::ProgramResult next = Switch({World().b.id});
  EXPECT_EQ(next.status, 0) << next.out << next.err;
  ExpectSwitched();
}

TEST_F(SwitchCommandTest, ATerminationRequestDuringTheDownloadCancelsAndASecondStopsAtOnce) {
  // Slow objects keep the download running long enough for the signal to arrive during it.
  m_world.Restart(DelayEveryObject(World()));
  const std::string downloading = "{\"stage\":\"downloading\",";
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const port::test::ProgramResult result = Switch({World().b.id, "--json"}, {{downloading, signal}});
    EXPECT_EQ(result.status, 6) << result.out << result.err;
    EXPECT_NE(result.out.find("\"stage\":\"cancelled\","), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("{\"outcome\":\"cancelled\",\"exitCode\":6"), std::string::npos) << result.out;
    // The second signal's run needs the game still on branch A, otherwise B would not be offered.
    ExpectUntouched();
  }

  // The second SIGINT waits for the prompt that answers the first, so the two cannot merge into
  // one and the program has already begun to cancel.
  const port::test::ProgramResult twice =
      Switch({World().b.id, "--json"}, {{downloading, SIGINT}, {"press Ctrl-C again", SIGINT}});
  // 130 is 128 plus SIGINT's number 2, the shell's form for a program ended by that signal, and
  // differs from the 6 of an orderly cancel.
  EXPECT_EQ(twice.status, 130) << twice.out << twice.err;
  EXPECT_NE(twice.err.find("the game folder may need another switch"), std::string::npos) << twice.err;
}

}  // namespace
