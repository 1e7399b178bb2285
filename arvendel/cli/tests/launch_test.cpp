// arvendel-cli switch --launch against a demo world on the storage stand-in: the switch
// is done either way, and a launcher that cannot be started is said so with its own
// exit code.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_program.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::WorldStandin;

TEST(LaunchCommandTest, ALauncherThatCannotBeStartedIsToldAndExitsEight) {
  const struct {
    const char* name;
    void (*change)(const fs::path& launcher);
    int status;
    std::string said;  // on standard error, after the launcher's path
  } cases[] = {
      {"runs", [](const fs::path&) {}, 0, ""},
      {"missing", [](const fs::path& launcher) { fs::remove(launcher); }, 8, ": No such file or directory\n"},
      {"not executable",
       [](const fs::path& launcher) { fs::permissions(launcher, fs::perms::owner_read | fs::perms::owner_write); }, 8,
       ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorldStandin world;
    const std::string launcher = world.GameFolder() + "/" + world.World().launcher;
    c.change(launcher);
    port::test::ProgramRun run;
    run.argv = {world.Program().Place(ARVENDEL_CLI_PATH), "switch", world.World().b.id, "--launch", "--game",
                world.GameFolder()};
    run.workingDirectory = world.Program().Path();
    const port::test::ProgramResult result = port::test::RunProgram(run);
    EXPECT_EQ(result.status, c.status) << result.out << result.err;
    EXPECT_NE(result.out.find("outcome: switched\n"), std::string::npos) << result.out;
    EXPECT_EQ(world.DifferencesFromSwitched().empty(), c.status == 0 || fs::exists(launcher))
        << "the switch itself is done";
    const std::string said = "arvendel-cli: switched, but the launcher could not be started: " + launcher + c.said;
    if (c.said.empty()) {
      EXPECT_EQ(result.err.find("the launcher could not be started"), std::string::npos) << result.err;
    } else {
      EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    }
  }
}

}  // namespace
