// arvendel-cli status run as a process from program folders of its own, against the
// storage stand-in on 127.0.0.1 and generated game folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "gamefolder.h"
#include "programfolder.h"
#include "standinbucket.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::GameSpec;
using Quovera::test::Version;

const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /branches/live.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
    "  vortana-internal: {NameKey: internal, ConfigFile: /branches/internal.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n"
    "  vortana-gone: 5\n"
    "Localization:\n"
    "  live: 正式服\n"
    "  test: 测试服\n"
    "  internal: \"内部服 \\\"β\\\"\"\n";

class StatusTest : public ::testing::Test {
 protected:
  // Leaves the program ready to run. The test that needs a program without a configuration makes a
  // folder of its own.
  void SetUp() override {
    m_bucket.Start();
    m_bucket.Put("/main.yaml", kMainYaml);
    m_program.WriteStaticConfig(m_bucket.Fields().Yaml());
  }

  // Starts in the caller's folder and not in the program's, so a relative --game is resolved from
  // there and a log written to the wrong place would show.
  port::test::ProgramResult Run(const std::string& program, const std::vector<std::string>& args) {
    port::test::ProgramRun run;
    run.argv = {program};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.workingDirectory = m_caller.Path();
    return port::test::RunProgram(run);
  }
  port::test::ProgramResult Status(std::vector<std::string> args) {
    args.insert(args.begin(), "status");
    return Run(m_cli, args);
  }

  // Returns the full path, but the folder lies in the working directory, so tests can also name it
  // relatively, as in "live/Data".
  std::string Game(const std::string& name, const GameSpec& spec = {}) {
    const std::string folder = m_caller.Path() + "/" + name;
    Quovera::test::MakeGameFolder(folder, spec);
    return folder;
  }

  Quovera::test::StandinBucket m_bucket;
  Quovera::test::ProgramFolder m_program{"status-program"};
  // Uses m_program while the members are being initialised, so it has to be declared after it.
  std::string m_cli = m_program.Place(ARVENDEL_CLI_PATH);
  standin::TempFolder m_caller{"status-caller"};
};

TEST_F(StatusTest, FromInsideTheGameItIsReady) {
  // The game is made around the program's folder and no --game is given. As the working directory
  // holds no game, it can just be found from the place of the program.
  Quovera::test::MakeGameFolder(m_program.Root(), {});
  const port::test::ProgramResult result = Status({});
  EXPECT_EQ(result.status, 0) << result.err;
  // The branch the game is on is missing from the targets. The other two are listed with
  // vortana-internal first, although the document names vortana-test before it.
  EXPECT_EQ(result.out,
            "state: ready\n"
            "shown: 正式服 v3.1.2.7\n"
            "game folder: " + m_program.Root() + "\n"
            "branch: vortana-live (正式服)\n"
            "version: 3.1.2.7\n"
            "targets:\n"
            "  vortana-internal (内部服 \"β\")\n"
            "  vortana-test (测试服)\n"
            "game running: no\n");
  EXPECT_EQ(result.err.find("ERROR"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("WARNING"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_directory(m_program.Path() + "/Log"));
  // The log belongs beside the program, and the caller's folder must stay free of it.
  EXPECT_FALSE(fs::exists(m_caller.Path() + "/Log"));
}

TEST_F(StatusTest, TheGameOptionTakesAFolderOfTheCallerAndJsonIsOneObject) {
  const std::string game = Game("live");
  // --game names a folder inside the game, so the search has to go up one level to find it.
  fs::create_directories(game + "/Data");
  const port::test::ProgramResult result = Status({"--json", "--game", "live/Data"});
  EXPECT_EQ(result.status, 0) << result.err;
  // Compared from the first brace to the newline, so nothing else may be on standard output. The
  // quotes in the name of vortana-internal are escaped here, while the text form prints them
  // plainly.
  EXPECT_EQ(result.out, "{\"state\":\"ready\",\"shown\":\"正式服 v3.1.2.7\",\"gameFolder\":\"" + game +
                            "\",\"branch\":{\"id\":\"vortana-live\",\"name\":\"正式服\"},\"version\":\"3.1.2.7\","
                            "\"targets\":[{\"id\":\"vortana-internal\",\"name\":\"内部服 \\\"β\\\"\"},"
                            "{\"id\":\"vortana-test\",\"name\":\"测试服\"}],\"gameRunning\":false}\n");
}

TEST_F(StatusTest, EachReasonWhyNoClientWasFound) {
  // Gets the program but no static configuration.
  Quovera::test::ProgramFolder unconfigured("status-unconfigured");
  const std::string unconfiguredCli = unconfigured.Place(ARVENDEL_CLI_PATH);
  fs::create_directories(m_caller.Path() + "/empty");
  GameSpec unreadable;
  // Puts plain text where the executable goes, so the file is there but no version can be read
  // from it.
  unreadable.executable = "not an executable";
  GameSpec unknown;
  // VersionMap has no entry with 7, so the version is readable but leads to no branch.
  unknown.product = Version(7, 0, 0, 0);
  GameSpec gone;
  // 5 maps to vortana-gone, so the branch is known by its id but is not among those that can be
  // switched to.
  gone.product = Version(5, 0, 0, 0);
  // The calls of Game in the rows create their folders while the table is built, before the first
  // command runs.
  const struct {
    std::string program;
    std::string folder;
    std::string reason;
    // Filled just where the version led to a branch; in the other rows the output must show an
    // empty id.
    std::string branchId;
    std::string logged;  // the ERROR record that explains it, shown on standard error
  } cases[] = {
      {unconfiguredCli, Game("configured-elsewhere"), "configuration-not-loaded", "",
       "ERROR [QVManagement::Init] Configuration not loaded\n"},
      {m_cli, m_caller.Path() + "/empty", "no-game", "", ""},
      {m_cli, Game("unreadable", unreadable), "version-unreadable", "",
       "ERROR [QVManagement::LoadVersionInfo] Get exe version failed. Call GetFileVersionInfoSize failed.\n"},
      {m_cli, Game("unknown", unknown), "branch-unknown", "", "ERROR [QVManagement::LoadCurrentBranchInfo] Unknown branch\n"},
      {m_cli, Game("gone", gone), "branch-not-offered", "vortana-gone", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const port::test::ProgramResult result = Run(c.program, {"status", "--json", "--game", c.folder});
    EXPECT_EQ(result.status, 3);
    // rfind with position 0 can match at the very start and nowhere else, so this checks how the
    // output begins and leaves the rest to the next check.
    EXPECT_EQ(result.out.rfind("{\"state\":\"no-client\",\"shown\":\"未检测到游戏客户端！\",\"reason\":\"" + c.reason + "\"", 0),
              0u)
        << result.out;
    // A configuration that is not loaded also says why (see causes_test).
    const std::string end = c.reason == "configuration-not-loaded" ? ",\"cause\":" : "}";
    EXPECT_NE(result.out.find("\"folder\":\"" + c.folder + "\",\"branchId\":\"" + c.branchId + "\"" + end),
              std::string::npos)
        << result.out;
    // Rows without a log text have no record to look for on standard error.
    if (!c.logged.empty()) {
      EXPECT_NE(result.err.find(c.logged), std::string::npos) << result.err;
    }
  }
  // The text form gives the reason as a sentence, where the JSON form gives the key no-game.
  const port::test::ProgramResult text = Status({"--game", "empty"});
  EXPECT_EQ(text.out, "state: no-client\nshown: 未检测到游戏客户端！\nreason: no game in the folder or above it\nfolder: " +
                          m_caller.Path() + "/empty\n");
}

TEST_F(StatusTest, ARunningGameIsReportedWithItsAlert) {
  const std::string game = Game("live");
  port::test::BackgroundProgram running;
  // Runs sleep under the path of the game's executable, so a process that looks like the game
  // exists without a real one. It has to last through both status runs below.
  ASSERT_TRUE(running.Start("/bin/sleep", {game + "/Game.exe", "60"}));
  const port::test::ProgramResult result = Status({"--game", game});
  // A running game has its own exit code, 4, though the state is still printed in full.
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_NE(result.out.find("state: game-running\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("game running: yes\nalert: 请先关闭游戏再运行工具。\n"), std::string::npos) << result.out;
  const port::test::ProgramResult json = Status({"--game", game, "--json"});
  EXPECT_EQ(json.status, 4);
  EXPECT_NE(json.out.find(",\"gameRunning\":true,\"alert\":\"请先关闭游戏再运行工具。\"}\n"), std::string::npos)
      << json.out;
}

TEST_F(StatusTest, UsageErrorsExitWithTwoAndTheUsageText) {
  // In order: no command, an incomplete command name, an option without its value, an unknown
  // option and a word too many.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"stat"}, {"status", "--game"}, {"status", "--bogus"}, {"status", "extra"}}) {
    const port::test::ProgramResult result = Run(m_cli, args);
    EXPECT_EQ(result.status, 2);
    // Usage errors go to standard error alone, so a caller that reads standard output gets nothing
    // to misread.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("usage: arvendel-cli status [--game DIR] [--json] [--verbose]\n"), std::string::npos)
        << result.err;
  }
  // Help that was asked for is a success and goes to standard output, with the usage line first.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"}, {"status", "--help"}}) {
    const port::test::ProgramResult result = Run(m_cli, args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("usage: arvendel-cli status [--game DIR] [--json] [--verbose]\n", 0), 0u);
  }
}

TEST_F(StatusTest, WithoutALogFolderItStillRunsAndSaysWhy) {
  // A plain file takes the name Log, so the folder cannot be made there and the program has to do
  // without it.
  std::ofstream(m_program.Path() + "/Log") << "a file where the folder would go";
  const port::test::ProgramResult result = Status({"--game", Game("live")});
  EXPECT_EQ(result.status, 0) << result.err;
  // Every record then goes to standard error, in the log's own form, once.
  const std::string warning =
      "[QVLog::QVLog] Logging to standard error: the folder " + m_program.Path() + "/Log cannot be made: File exists\n";
  const size_t at = result.err.find(warning);
  ASSERT_NE(at, std::string::npos) << result.err;
  // Searching again from one character further on shows that the warning was written once.
  EXPECT_EQ(result.err.find(warning, at + 1), std::string::npos);
  // W is the first letter of WARNING. The warning has to come before the other records, since it
  // explains why they are on standard error.
  EXPECT_EQ(result.err[0], 'W') << "the first record is the warning";
  EXPECT_NE(result.err.find("] Loading config done\n"), std::string::npos);
}

TEST_F(StatusTest, VerboseShowsEveryRecordAndTheTraces) {
  // The run without --verbose comes first as the comparison, showing that the records found below
  // appear because of the option.
  const port::test::ProgramResult quiet = Status({"--game", Game("live")});
  EXPECT_EQ(quiet.err.find("Loading config"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("[ARVENDEL]"), std::string::npos) << quiet.err;
  EXPECT_EQ(quiet.err.find("[VFS][TRACE]"), std::string::npos) << quiet.err;
  const port::test::ProgramResult result = Status({"--verbose", "--game", Game("live")});
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.err.find("INFO Loading config\n"), std::string::npos) << result.err;
  // The library's trace lines, as records of the log (reading the configuration package
  // starts and ends its preload thread).
  EXPECT_NE(result.err.find("INFO [VFS][TRACE]预加载线程启动\n"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("INFO [VFS][TRACE]预加载线程正常退出\n"), std::string::npos) << result.err;
}

}  // namespace
