// The arvendel program as a process: where it cannot open its windows it says so and
// ends.
#include <gtest/gtest.h>

#include <string>

#include "child_program.h"
#include "programfolder.h"

namespace Arvendel {
namespace {

// Runs the built program as a child process and judges it by its exit status and captured output
// alone. One run has its display variables emptied, the other starts from a folder that holds no
// skin archive. Both must end with status 1 and a reason on the error stream.
TEST(ArvendelProgramTest, WithoutADisplayItPointsToTheTerminalFrontEnd) {
  port::test::ProgramRun run;
  run.argv = {ARVENDEL_PATH};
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
  run.argv = {program.Place(ARVENDEL_PATH)};
  // The offscreen platform needs no display, so the absent archive is what ends this run.
  run.environment = {"QT_QPA_PLATFORM=offscreen"};
  const port::test::ProgramResult result = port::test::RunProgram(run);
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("cannot open the skin archive " + program.Path() + "/res.zip"), std::string::npos)
      << result.err;
}

}  // namespace
}  // namespace Arvendel
