// arvendel-demoworld as a process: generate, check, static-config and usage errors.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "worldtestutil.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;

int RunDemoWorld(const std::string& arguments, const std::string& output) {
  const std::string command = std::string(ARVENDEL_DEMOWORLD_PATH) + " " + arguments + " >" + output + " 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DemoWorldCliTest, GenerateCheckAndStaticConfig) {
  standin::TempFolder temp("demoworld-cli-test");
  const std::string t = temp.Path(), log = t + "/output";
  ASSERT_EQ(RunDemoWorld("generate --out " + t + "/world --seed 7", log), 0) << test::ReadFile(log);
  EXPECT_EQ(RunDemoWorld("generate --out " + t + "/world", log), 1) << "an existing world is kept without --replace";
  ASSERT_EQ(RunDemoWorld("generate --out " + t + "/world --seed 7 --replace --detection dirserver", log), 0);

  EXPECT_EQ(RunDemoWorld("check --world " + t + "/world --game " + t + "/world/game --branch vortana-release", log), 0)
      << test::ReadFile(log);
  EXPECT_EQ(RunDemoWorld("check --world " + t + "/world --game " + t + "/world/game --branch vortana-preview", log), 1);
  EXPECT_NE(test::ReadFile(log).find("changed Vortana.exe"), std::string::npos) << test::ReadFile(log);

  ASSERT_EQ(RunDemoWorld("static-config --world " + t + "/world --connect-to 127.0.0.1:4443 --ca-file " + t +
                             "/ca.pem --out " + t + "/static.yaml",
                         log),
            0);
  EXPECT_EQ(test::ReadFile(log), "") << "the secret is written to the file only";
  EXPECT_NE(test::ReadFile(t + "/static.yaml").find("ConnectTo: 127.0.0.1:4443"), std::string::npos);
  EXPECT_EQ(fs::status(t + "/static.yaml").permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);

  const std::string wrongs[] = {"",
                                "make",
                                "generate",
                                "generate --out " + t + "/x --preset huge",
                                "check --world " + t + "/world",
                                "generate --seed -1 --out x"};
  for (const std::string& wrong : wrongs) {
    EXPECT_EQ(RunDemoWorld(wrong, log), 2) << wrong;
    EXPECT_NE(test::ReadFile(log).find("usage: arvendel-demoworld"), std::string::npos) << wrong;
  }
  EXPECT_EQ(RunDemoWorld("--help", log), 0);
}

}  // namespace
}  // namespace demoworld
