// arvendel-mkqvc run as a process from a program folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_program.h"
#include "programfolder.h"
#include "quoveralib/configurationmanager.h"
#include "quoveralib/qvpacker.h"
#include "standinbucket.h"

namespace {

class MkqvcTest : public ::testing::Test {
 protected:
  port::test::ProgramResult Run(const std::vector<std::string>& args) {
    port::test::ProgramRun run;
    run.argv = {m_program};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.workingDirectory = m_caller.Path();
    return port::test::RunProgram(run);
  }

  Quovera::test::ProgramFolder m_folder{"mkqvc-program"};
  std::string m_program = m_folder.Place(MKQVC_PATH);
  standin::TempFolder m_caller{"mkqvc-caller"};
};

TEST_F(MkqvcTest, WritesThePackageFromPathsOfTheCallersFolder) {
  const std::string yaml = Quovera::test::StaticFields().Yaml();
  std::ofstream(m_caller.Path() + "/static.yaml") << yaml;
  const port::test::ProgramResult result = Run({"static.yaml", "QVC"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, m_caller.Path() + "/QVC\n");

  Quovera::QVPacker bridge(m_folder.Path());
  std::string content;
  ASSERT_TRUE(bridge.ReadFileFromVFS(m_caller.Path() + "/QVC", content, Quovera::kMaxStaticEntrySize));
  EXPECT_EQ(content, yaml);
  EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/Log")) << "the log belongs in the program folder";
}

TEST_F(MkqvcTest, RefusesWhatIsNoStaticConfiguration) {
  std::ofstream(m_caller.Path() + "/partial.yaml") << "SecretId: x\n";
  std::ofstream(m_caller.Path() + "/broken.yaml") << "SecretId: [x\n";
  std::ofstream(m_caller.Path() + "/large.yaml") << std::string(Quovera::kMaxStaticEntrySize + 1, '#');
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {"partial.yaml", "partial.yaml is no static configuration: yaml-cpp: error at line"},
      {"broken.yaml", "broken.yaml is no static configuration: yaml load buffer failed for :"},
      {"large.yaml", "large.yaml is larger than 65536 bytes"},
      {"missing.yaml", "cannot read " + m_caller.Path() + "/missing.yaml"},
  };
  for (const auto& c : cases) {
    const port::test::ProgramResult result = Run({c.file, "QVC"});
    EXPECT_EQ(result.status, 1) << c.file;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/QVC"));
  }
}

TEST_F(MkqvcTest, RefusesAPackageFolderThatDoesNotExist) {
  std::ofstream(m_caller.Path() + "/static.yaml") << Quovera::test::StaticFields().Yaml();
  const port::test::ProgramResult result = Run({"static.yaml", "no/such/QVC"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the folder " + m_caller.Path() + "/no/such does not exist"), std::string::npos)
      << result.err;
  EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/no"));
}

TEST_F(MkqvcTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"only-one"}, {"a", "b", "c"}, {"--unknown", "QVC"}}) {
    const port::test::ProgramResult result = Run(args);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err.rfind("usage: arvendel-mkqvc <yaml file> <package path>\n", 0), 0u);
    EXPECT_EQ(result.out, "");
  }
  const port::test::ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: arvendel-mkqvc", 0), 0u);
}

}  // namespace
