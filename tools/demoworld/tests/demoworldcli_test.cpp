// arvendel-demoworld as a process: generate, check, static-config and usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "kyrrelsession.h"
#include "staticconfig.h"
#include "worldmanifest.h"
#include "worldtestutil.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;

// Runs the tool through the shell and returns its exit status, or -1 when it did not exit
// normally. Standard output and error both go to the output file, which each run overwrites, so
// reading it shows the last run only. Arguments are not quoted, so paths must hold no spaces.
int RunDemoWorld(const std::string& arguments, const std::string& output) {
  const std::string command = std::string(ARVENDEL_DEMOWORLD_PATH) + " " + arguments + " >" + output + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoWorldCliTest, GenerateCheckAndStaticConfig) {
  standin::TempFolder temp("demoworld-cli-test");
  const std::string t = temp.Path(), log = t + "/output";
  ASSERT_EQ(RunDemoWorld("generate --out " + t + "/world --seed 7", log), 0) << test::ReadFile(log);
  EXPECT_EQ(test::ReadFile(log).find("[VFS]"), std::string::npos) << "library lines on success";
  // Status 1, not 2: the command line is valid and it is the generator that refuses the folder.
  EXPECT_EQ(RunDemoWorld("generate --out " + t + "/world", log), 1) << "an existing world is kept without --replace";
  // The checks and configurations below all work on this second world, not on the first.
  ASSERT_EQ(RunDemoWorld("generate --out " + t + "/world --seed 7 --replace --detection dirserver", log), 0);

  // The generated game folder is the release branch installed, so it matches that branch and
  // differs from the preview one.
  EXPECT_EQ(RunDemoWorld("check --world " + t + "/world --game " + t + "/world/game --branch vortana-release", log), 0)
      << test::ReadFile(log);
  EXPECT_EQ(RunDemoWorld("check --world " + t + "/world --game " + t + "/world/game --branch vortana-preview", log), 1);
  // A failed command returns 1 as well, so a reported difference is what proves that the
  // comparison ran.
  EXPECT_NE(test::ReadFile(log).find("changed Vortana.exe"), std::string::npos) << test::ReadFile(log);

  // No ca.pem is ever created: the command only records the path and must succeed without the
  // file.
  ASSERT_EQ(RunDemoWorld("static-config --world " + t + "/world --connect-to 127.0.0.1:4443 --ca-file " + t +
                             "/ca.pem --out " + t + "/static.yaml",
                         log),
            0);
  EXPECT_EQ(test::ReadFile(log), "") << "the secret is written to the file only";
  EXPECT_NE(test::ReadFile(t + "/static.yaml").find("ConnectTo: 127.0.0.1:4443"), std::string::npos);
  EXPECT_EQ(fs::status(t + "/static.yaml").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  // The package "QVC" beside a program folder's library holds the same configuration.
  fs::create_directories(t + "/bin");
  // The command takes the folder of the --qvc path as its library folder, so the library has to
  // lie beside the package.
  fs::copy_file(KYRREL_LIBRARY_PATH, t + "/bin/libKyrrel.so");
  ASSERT_EQ(RunDemoWorld("static-config --world " + t + "/world --connect-to 127.0.0.1:4443 --ca-file " + t +
                             "/ca.pem --qvc " + t + "/bin/QVC",
                         log),
            0)
      << test::ReadFile(log);
  std::string error;
  const std::optional<World> world = LoadWorld(t + "/world", error);
  ASSERT_TRUE(world) << error;
  KyrrelSession vfs;
  // Reads the package back through the library in this process; mounted at "\data", its entry
  // "QVC" becomes "\data\QVC".
  ASSERT_NE(vfs->Mount((t + "/bin/QVC").c_str(), "\\data", nullptr, 0, true), VFS_INVALID_HANDLE_VALUE);
  const uint32_t entry = vfs->OpenFile("\\data\\QVC");
  ASSERT_NE(entry, VFS_INVALID_HANDLE_VALUE) << vfs.Failure("open");
  std::string yaml(vfs->GetFileSize(entry), '\0');
  uint32_t got = 0;
  ASSERT_TRUE(vfs->ReadFile(entry, yaml.data(), static_cast<uint32_t>(yaml.size()), &got));
  vfs->CloseFile(entry);
  // Compared as a whole with the text built here from the reloaded world, so the keys must also
  // have survived the trip through the keys file.
  EXPECT_EQ(yaml, StaticConfigYaml(*world, "127.0.0.1:4443", t + "/ca.pem"));
  // The log still belongs to the --qvc run, as nothing has run since: success must leave it empty.
  EXPECT_EQ(test::ReadFile(log), "");
  EXPECT_EQ(fs::status(t + "/bin/QVC").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
  EXPECT_FALSE(fs::exists(t + "/bin/Log")) << "a log folder nobody asked for";
  // Writes to the same path again, so a package that is already there must not make the command
  // fail.
  ASSERT_EQ(RunDemoWorld("static-config --world " + t + "/world --connect-to 127.0.0.1:4443 --ca-file " + t +
                             "/ca.pem --qvc " + t + "/bin/QVC --log",
                         log),
            0)
      << test::ReadFile(log);
  EXPECT_TRUE(fs::is_directory(t + "/bin/Log")) << "asked for, the engine logs beside the program";

  // In order: no command, an unknown command, a missing --out, an unknown preset, a check without
  // its game and branch, and a negative seed.
  const std::string wrongs[] = {"",
                                "make",
                                "generate",
                                "generate --out " + t + "/x --preset huge",
                                "check --world " + t + "/world",
                                "generate --seed -1 --out x"};
  for (const std::string& wrong : wrongs) {
    // Status 2 with the usage text shows that parsing stopped the run before any command started.
    EXPECT_EQ(RunDemoWorld(wrong, log), 2) << wrong;
    EXPECT_NE(test::ReadFile(log).find("usage: arvendel-demoworld"), std::string::npos) << wrong;
  }
  EXPECT_EQ(RunDemoWorld("--help", log), 0);
}

}  // namespace
}  // namespace demoworld
