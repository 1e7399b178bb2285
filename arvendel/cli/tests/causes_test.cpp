// Why a command could not start, as the person at the terminal sees it: arvendel-cli run
// as a process against the storage stand-in on 127.0.0.1 with a static configuration
// that is missing or wrong in one way, or a branch document that is missing or broken.
// Each command prints one line naming the cause and what to check, without --verbose,
// keeps its exit code, and shows no response headers.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child_program.h"
#include "gamefolder.h"
#include "programfolder.h"
#include "standinbucket.h"

namespace {

using Quovera::test::StaticFields;

// Starts the command line program as a child process on a temporary game folder and searches its
// standard output for the line that explains the failure. The fixture puts this one document in
// the bucket, and each test then spoils something else: the first test the static configuration
// beside the program, the second the branch documents that the ConfigFile entries here point to.
// Results go through ExpectOneLine, which finds the text, checks where its line ends and searches
// both output streams for what must not appear.
const char kMainYaml[] =
    "VersionSwitch:\n"
    "  vortana-live: {NameKey: live, ConfigFile: /branches/live.yaml}\n"
    "  vortana-test: {NameKey: test, ConfigFile: /branches/test.yaml}\n"
    "VersionMap:\n"
    "  vortana-live: 3\n";

class CausesTest : public ::testing::Test {
 protected:
  // Neither /branches/test.yaml nor /branches/live.yaml is put here. The "missing" case of the
  // second test depends on their absence.
  void SetUp() override {
    m_bucket.Start();
    m_bucket.Put("/main.yaml", kMainYaml);
    Quovera::test::MakeGameFolder(m_game.Path(), {});
  }

  // The caller names the program because the tests place it in folders of their own. --game is
  // added after args, so a caller passes just the command and its own options.
  port::test::ProgramResult Run(const std::string& cli, std::vector<std::string> args) {
    port::test::ProgramRun run;
    run.argv = {cli};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.argv.insert(run.argv.end(), {"--game", m_game.Path()});
    run.workingDirectory = m_game.Path();
    return port::test::RunProgram(run);
  }

  // Every command, with the exit code it keeps when it cannot start.
  struct Command {
    // Must hold at least the command name, since args[0] also labels the trace of a failed check.
    std::vector<std::string> args;
    int status;
  };

  // Looks up prefix and line as one string and requires the next newline to stand directly behind
  // it. A match at 10 with a prefix of 7 and a line of 20 characters needs its newline at 37, so
  // any further text on the line fails.
  void ExpectOneLine(const port::test::ProgramResult& result, const std::string& prefix,
                            const std::string& line) const {
    const size_t at = result.out.find(prefix + line);
    // ASSERT leaves just this helper, and the calling test goes on with its next command. Without
    // the stop, the search below would start from npos and add a second, meaningless failure.
    ASSERT_NE(at, std::string::npos) << result.out << result.err;
    EXPECT_EQ(result.out.find('\n', at), at + prefix.size() + line.size()) << result.out;
    // Both streams are searched because the person at the terminal sees standard error as well.
    for (const std::string& output : {result.out, result.err}) {
      EXPECT_EQ(output.find("Content-Length"), std::string::npos) << output;
      EXPECT_EQ(output.find("Content-Type"), std::string::npos) << output;
      EXPECT_EQ(output.find(m_bucket.Fields().SecretKey), std::string::npos) << "the secret never shows";
    }
  }

  Quovera::test::StandinBucket m_bucket;
  standin::TempFolder m_game{"causes-game"};
};

TEST_F(CausesTest, AConfigurationThatDoesNotLoadIsExplainedByEveryCommand) {
  // Starts from the bucket's working fields and applies one change to a copy, so a case differs
  // from a configuration that works in a single field.
  const auto fields = [this](const std::function<void(StaticFields&)>& change) {
    StaticFields f = m_bucket.Fields();
    change(f);
    return f.Yaml();
  };
  const struct {
    const char* name;
    std::string yaml;  // empty: no QVC
    // Just the beginning of the cause. Several rows stop at an opening parenthesis because the
    // detail behind it is not pinned here.
    std::string cause;
  } cases[] = {
      {"no QVC", "", "no static configuration is beside the program ("},
      {"wrong secret", fields([](StaticFields& f) { f.SecretKey = "0123456789abcdef0123456789abcdef"; }),
       "the storage service refused the signature (HTTP/1.1 403 Forbidden): check SecretId/SecretKey in QVC and the "
       "system clock"},
      {"the system's CAs only", fields([](StaticFields& f) { f.CaFile.clear(); }),
       "the storage service's certificate is not trusted ("},
      {"nothing listening", fields([](StaticFields& f) { f.ConnectTo = "127.0.0.1:1"; }),
       "the storage service cannot be reached (Failed to connect to 127.0.0.1 port 1 "},
      {"AppId not a number", fields([](StaticFields& f) { f.AppId = "12a"; }),
       "the static configuration "},
  };
  // All four exit with 3 when the static configuration does not load. Once it loads and just a
  // branch document fails, the next test expects 5 from switch and 1 from verify and repair.
  const Command commands[] = {{{"status"}, 3}, {{"switch", "vortana-test"}, 3}, {{"verify"}, 3}, {{"repair"}, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps a QVC written for one case from being found in the next.
    Quovera::test::ProgramFolder program("causes-program");
    const std::string cli = program.Place(ARVENDEL_CLI_PATH);
    // An empty yaml writes no file at all, which is the "no QVC" case, rather than a file without
    // content.
    if (!c.yaml.empty()) program.WriteStaticConfig(c.yaml);
    for (const Command& command : commands) {
      SCOPED_TRACE(command.args[0]);
      const port::test::ProgramResult result = Run(cli, command.args);
      EXPECT_EQ(result.status, command.status) << result.out << result.err;
      const size_t at = result.out.find("cause: " + c.cause);
      ASSERT_NE(at, std::string::npos) << result.out << result.err;
      // "cause: " has 7 characters, so with at = 100 and the newline at 150 this passes the 43
      // characters from 107 on. If no newline follows, substr takes the rest of the output and the
      // newline check in the helper fails.
      ExpectOneLine(result, "cause: ", result.out.substr(at + 7, result.out.find('\n', at) - at - 7));
    }
    // The search text has no closing quote because c.cause is a beginning. It is compared without
    // JSON escaping, which works as long as no cause in the table contains a quote or a backslash.
    const port::test::ProgramResult json = Run(cli, {"status", "--json"});
    EXPECT_NE(json.out.find(",\"cause\":\"" + c.cause), std::string::npos) << json.out;
  }
  // The first run's "what to do": the maker of the package, with the path to give it.
  Quovera::test::ProgramFolder bare("causes-bare");
  // The folder is known here, so the whole sentence is compared up to its newline, unlike the
  // beginnings in the table.
  const port::test::ProgramResult first = Run(bare.Place(ARVENDEL_CLI_PATH), {"status"});
  ExpectOneLine(first, "cause: ",
                "no static configuration is beside the program (" + bare.Path() +
                    "/QVC): make one with arvendel-mkqvc <yaml file> " + bare.Path() + "/QVC");
}

TEST_F(CausesTest, ABranchDocumentThatIsMissingOrBrokenIsNamedWithWhatToCheck) {
  // One program folder serves all cases, because what changes between them lies in the bucket and
  // not beside the program.
  Quovera::test::ProgramFolder program("causes-program");
  const std::string cli = program.Place(ARVENDEL_CLI_PATH);
  program.WriteStaticConfig(m_bucket.Fields().Yaml());
  const struct {
    const char* name;
    // Runs before the commands of its case, and its effect on the bucket stays for the cases after
    // it. "missing" therefore has to come first, while the other two put both documents anew.
    std::function<void()> damage;
    std::string test;  // the detail for branch vortana-test
    // The detail for verify and repair. They need the branch the game is on, while switch needs
    // the branch it is going to, so the two name different documents.
    std::string live;
  } cases[] = {
      {"missing", [] {},
       "the bucket has no object /branches/test.yaml, the branch configuration of vortana-test (HTTP/1.1 404 Not "
       "Found): check ConfigFile of vortana-test in /main.yaml",
       "the bucket has no object /branches/live.yaml, the branch configuration of vortana-live (HTTP/1.1 404 Not "
       "Found): check ConfigFile of vortana-live in /main.yaml"},
      {"not YAML",
       [this] {
         m_bucket.Put("/branches/test.yaml", "Path: [unclosed\n");
         m_bucket.Put("/branches/live.yaml", "Path: [unclosed\n");
       },
       "/branches/test.yaml (the branch configuration of vortana-test) cannot be used (yaml load buffer failed for "
       ":yaml-cpp: error at line 2, column 1: end of sequence flow not found): correct it in the bucket",
       "/branches/live.yaml (the branch configuration of vortana-live) cannot be used (yaml load buffer failed for "
       ":yaml-cpp: error at line 2, column 1: end of sequence flow not found): correct it in the bucket"},
      {"without a required key",
       [this] {
         // Valid YAML with Path and FeatureFile but no FilterFile, the key the expected message
         // names.
         m_bucket.Put("/branches/test.yaml", "Path: /b/\nFeatureFile: files.md5\n");
         m_bucket.Put("/branches/live.yaml", "Path: /b/\nFeatureFile: files.md5\n");
       },
       "/branches/test.yaml (the branch configuration of vortana-test) cannot be used (yaml-cpp: error at line 1, "
       "column 1: key not found: FilterFile): correct it in the bucket",
       "/branches/live.yaml (the branch configuration of vortana-live) cannot be used (yaml-cpp: error at line 1, "
       "column 1: key not found: FilterFile): correct it in the bucket"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.damage();
    const port::test::ProgramResult switched = Run(cli, {"switch", "vortana-test"});
    EXPECT_EQ(switched.status, 5) << switched.out << switched.err;
    ExpectOneLine(switched, "detail: ", c.test);
    const port::test::ProgramResult verified = Run(cli, {"verify"});
    EXPECT_EQ(verified.status, 1) << verified.out << verified.err;
    ExpectOneLine(verified, "detail: the configuration of branch vortana-live cannot be had: ", c.live);
    const port::test::ProgramResult repaired = Run(cli, {"repair"});
    EXPECT_EQ(repaired.status, 1) << repaired.out << repaired.err;
    // The prefix repeats the one verify prints, with "the game could not be checked" in front, so
    // the same c.live has to end both lines.
    ExpectOneLine(repaired,
                  "detail: the game could not be checked: the configuration of branch vortana-live cannot be had: ",
                  c.live);
  }
}

}  // namespace
