// The game's programs in its folder, in both path forms, and the checks before a switch.
#include "quoveralib/gamelayout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_program.h"
#include "logcapture.h"
#include "tempfolder.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

TEST(GameLayoutTest, PathsInBothForms) {
  struct Case {
    const char* gameName;
    const char* executable;
    const char* executableBackslashed;
  };
  const Case cases[] = {
      {"Vortana.exe", "/g/Vortana.exe", "/g\\Vortana.exe"},
      {"Bin\\Vortana.exe", "/g/Bin/Vortana.exe", "/g\\Bin\\Vortana.exe"},
      {"Bin/Vortana.exe", "/g/Bin/Vortana.exe", "/g\\Bin/Vortana.exe"},
  };
  for (const Case& c : cases) {
    const GameLayout layout("/g", c.gameName);
    EXPECT_EQ(layout.Executable(), c.executable) << c.gameName;
    EXPECT_EQ(layout.Executable(PathForm::kBackslashed), c.executableBackslashed) << c.gameName;
    EXPECT_EQ(layout.Launcher(), "/g/Brolt/Client.exe");
    EXPECT_EQ(layout.Launcher(PathForm::kBackslashed), "/g\\Brolt\\Client.exe");
  }
}

TEST(GameLayoutTest, TheGameRunsWhenItsExecutableOrLauncherRunsFromItsFolderOnly) {
  standin::TempFolder root("gamelayout");
  const GameLayout layout(root.Path() + "/game", "Bin\\Vortana.exe");
  fs::create_directories(root.Path() + "/game/Bin");
  fs::create_directories(root.Path() + "/game/Brolt");
  fs::create_directories(root.Path() + "/elsewhere/Bin");
  EXPECT_EQ(layout.RunningProgram(), "");

  {
    port::test::BackgroundProgram elsewhere;
    ASSERT_TRUE(elsewhere.Start("/bin/sleep", {root.Path() + "/elsewhere/Bin/Vortana.exe", "60"}));
    EXPECT_FALSE(layout.GameRuns());
  }
  {
    port::test::BackgroundProgram game;
    ASSERT_TRUE(game.Start("/bin/sleep", {layout.Executable(), "60"}));
    EXPECT_EQ(layout.RunningProgram(), layout.Executable());
    EXPECT_EQ(layout.RunningProgram(PathForm::kBackslashed), layout.Executable(PathForm::kBackslashed));
  }
  port::test::BackgroundProgram launcher;
  ASSERT_TRUE(launcher.Start("/bin/sleep", {layout.Launcher(), "60"}));
  EXPECT_EQ(layout.RunningProgram(), layout.Launcher());
  EXPECT_TRUE(layout.GameRuns(PathForm::kBackslashed));
}

TEST(GameLayoutTest, AFolderThatCannotTakeTheWorkingFolderIsNotWritableAndSaysWhoAsked) {
  standin::TempFolder root("gamelayout");
  const std::string game = root.Path() + "/game";
  fs::create_directories(game);
  test::LogCapture log;
  EXPECT_TRUE(GameLayout(game, "Vortana.exe").Writable("Caller::Op"));
  EXPECT_TRUE(log.Texts(LogLevel::kError).empty());
  EXPECT_FALSE(fs::exists(game + "/.tmpswitch")) << "the check leaves nothing behind";

  // A file where the folder should be: no working folder can be made there.
  const std::string file = root.Path() + "/file";
  { std::ofstream(file) << "x"; }
  EXPECT_FALSE(GameLayout(file, "Vortana.exe").Writable("Caller::Op"));
  const std::vector<std::string> errors = log.Texts(LogLevel::kError);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("[Caller::Op] The game folder cannot be written: " + file + ": ", 0), 0u) << errors[0];
}

}  // namespace
}  // namespace Quovera
