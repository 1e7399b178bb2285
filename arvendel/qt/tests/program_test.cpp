// The arvendel program as a process: its command line is answered before any display is
// needed; where it cannot open its windows it says so and ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_program.h"
#include "programfolder.h"
#include "vortana/programversion.h"

namespace Arvendel {
namespace {

// Starts the built program as a child process and judges it by exit status and output. Status 0
// means the command line was answered, 2 that an argument was refused, and 1 that the windows
// could not be opened. The environment of each run decides how far it gets: without a display,
// only the command line can be answered.
TEST(ArvendelProgramTest, AnswersItsCommandLineWithoutADisplay) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // the beginning of standard output
    std::string err;  // found in standard error
  };
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: arvendel [--help] [--version]\n", ""},
      {{"-h"}, 0, "usage: arvendel [--help] [--version]\n", ""},
      {{"--version"}, 0, std::string("arvendel ") + vortana::kVersion + "\n", ""},
      {{"--help", "--bogus"}, 2, "", "unexpected argument '--bogus'"},
      {{"--bogus"}, 2, "", "arvendel: unexpected argument '--bogus'\nusage: arvendel"},
      {{"-platform", "offscreen"}, 2, "", "unexpected argument '-platform'"},
  };
  for (const Case& c : cases) {
    port::test::ProgramRun run;
    run.argv = {ARVENDEL_PATH};
    run.argv.insert(run.argv.end(), c.args.begin(), c.args.end());
    run.environment = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
    const port::test::ProgramResult result = port::test::RunProgram(run);
    EXPECT_EQ(result.status, c.status) << c.args[0];
    EXPECT_EQ(result.out.substr(0, c.out.size()), c.out) << c.args[0];
    // An empty beginning matches any output, so a case that expects none needs this stricter
    // check. An empty err, in contrast, accepts whatever standard error holds.
    if (c.out.empty()) {
      EXPECT_EQ(result.out, "") << c.args[0];
    }
    EXPECT_NE(result.err.find(c.err), std::string::npos) << c.args[0] << ": " << result.err;
  }
}

TEST(ArvendelProgramTest, WithoutADisplayItPointsToTheTerminalFrontEnd) {
  port::test::ProgramRun run;
  run.argv = {ARVENDEL_PATH};
  // Empty values keep a display or platform set in the caller's environment from reaching the
  // child.
  run.environment = {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("no display"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("arvendel-cli"), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

TEST(ArvendelProgramTest, WithoutItsSkinArchiveItEndsBeforeOpeningAWindow) {
  Quovera::test::ProgramFolder program("arvendel-no-skins");
  port::test::ProgramRun run;
  // Runs the copy placed in a folder of its own, where no res.zip has been put.
  run.argv = {program.Place(ARVENDEL_PATH)};
  // The offscreen platform needs no display, so the run gets past that check and fails on the
  // archive.
  run.environment = {"QT_QPA_PLATFORM=offscreen"};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot open the skin archive " + program.Path() + "/res.zip"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace Arvendel
