// arvendel-mkqvc run as a process from a program folder of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "child_program.h"
#include "programfolder.h"
#include "quoveralib/configurationmanager.h"
#include "qvpacker.h"
#include "standinbucket.h"
#include "staticcheck.h"

namespace {

// A complete static configuration.
Quovera::test::StaticFields Fields() {
  // The value "secret" is searched for in the program's output by a later test. That search
  // respects case, so messages that name the key SecretKey do not trip it.
  Quovera::test::StaticFields fields;
  fields.SecretId = "AKIDMKQVCTEST";
  fields.SecretKey = "secret";
  fields.Region = "ap-test";
  fields.Bucket = "vortana-test";
  fields.ConnectTo = "127.0.0.1:8443";
  return fields;
}

class MkqvcTest : public ::testing::Test {
 protected:
  // Starts the program with the caller's folder as working directory, so relative arguments have
  // to be resolved there and not in the program's folder.
  port::test::ProgramResult Run(const std::vector<std::string>& args) {
    port::test::ProgramRun run;
    run.argv = {m_program};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.workingDirectory = m_caller.Path();
    return port::test::RunProgram(run);
  }

  // Must stay declared before m_program, whose initializer calls it.
  Quovera::test::ProgramFolder m_folder{"mkqvc-program"};
  std::string m_program = m_folder.Place(MKQVC_PATH);
  // Separate from the program's folder, so that a test can tell in which of the two a file was
  // made.
  standin::TempFolder m_caller{"mkqvc-caller"};
};

// Covers the whole good path: the printed path, silence on standard error, the permissions, and
// the content read back through the library.
TEST_F(MkqvcTest, WritesAPrivatePackageFromPathsOfTheCallersFolderQuietly) {
  const std::string yaml = Fields().Yaml();
  // The unnamed stream is closed at the end of the statement, so the file is complete before the
  // program reads it.
  std::ofstream(m_caller.Path() + "/static.yaml") << yaml;
  const port::test::ProgramResult result = Run({"static.yaml", "QVC"});
  ASSERT_EQ(result.status, 0) << result.err;
  // A relative argument comes back as an absolute path in the caller's folder.
  EXPECT_EQ(result.out, m_caller.Path() + "/QVC\n");
  EXPECT_EQ(result.err, "") << "library lines on success";
  // Compared for equality, not just for the owner's bits, so any right for group or others fails
  // the test.
  EXPECT_EQ(std::filesystem::status(m_caller.Path() + "/QVC").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_FALSE(std::filesystem::exists(m_folder.Path() + "/Log")) << "a log folder nobody asked for";

  // Reading back through the library shows that the entry can be found and holds the YAML text
  // unchanged, byte for byte.
  Quovera::QVPacker bridge(m_folder.Path());
  std::string content;
  ASSERT_TRUE(bridge.ReadFileFromVFS(m_caller.Path() + "/QVC", content, Quovera::kMaxStaticEntrySize));
  EXPECT_EQ(content, yaml);
  EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/Log")) << "the log belongs in the program folder";
}

TEST_F(MkqvcTest, ALogFolderOnlyWhenAsked) {
  std::ofstream(m_caller.Path() + "/static.yaml") << Fields().Yaml();
  // The same run as above but for the option, so the folder can only come from --log.
  const port::test::ProgramResult result = Run({"--log", "static.yaml", "QVC"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_TRUE(std::filesystem::is_directory(m_folder.Path() + "/Log"));
}

TEST_F(MkqvcTest, MissingFoldersOnlyWithParents) {
  std::ofstream(m_caller.Path() + "/static.yaml") << Fields().Yaml();
  const port::test::ProgramResult refused = Run({"static.yaml", "new/sub/QVC"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "arvendel-mkqvc: the folder " + m_caller.Path() + "/new/sub does not exist (--parents creates it)\n");
  // Looks at the topmost missing folder, so even a partly created path would be noticed.
  EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/new"));
  // The option stands after the paths here, which also shows that its position does not matter.
  const port::test::ProgramResult made = Run({"static.yaml", "new/sub/QVC", "--parents"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(m_caller.Path() + "/new/sub/QVC"));
}

TEST_F(MkqvcTest, ReportsEveryProblemOfWhatItWouldWrite) {
  const std::string complete = Fields().Yaml();
  // Only the port is out of range, so the message can come from nothing but the range test.
  Quovera::test::StaticFields farPort = Fields();
  farPort.ConnectTo = "127.0.0.1:70000";
  const struct {
    std::string name;
    std::string yaml;
    std::vector<std::string> messages;
  } cases[] = {
      {"empty required keys",
       "SecretId: ''\nSecretKey: ''\nAppId: '1'\nRegion: r\nBucket: b\nGameName: g\nVersionXml: ''\n",
       {"the key SecretId is empty", "also: the key SecretKey is empty", "also: the key VersionXml is empty"}},
      {"key twice", complete + "Bucket: other\n", {"the key Bucket is given more than once"}},
      {"unknown key", complete + "ConectTo: 1.2.3.4:5\n", {"unknown key \"ConectTo\""}},
      {"port out of range", farPort.Yaml(), {"ConnectTo \"127.0.0.1:70000\" is not ADDRESS:PORT"}},
      {"AppId not a number",
       "AppId: x\n" + complete,
       {"the key AppId is given more than once", "also: AppId \"x\" is not an unsigned decimal number"}},
  };
  // All cases share one caller folder: each overwrites static.yaml, and no package may appear
  // after any of them.
  for (const auto& c : cases) {
    std::ofstream(m_caller.Path() + "/static.yaml") << c.yaml;
    const port::test::ProgramResult result = Run({"static.yaml", "QVC"});
    EXPECT_EQ(result.status, 1) << c.name;
    for (const std::string& message : c.messages) {
      // Searched for as parts of the output. "also: " in an expected text shows that the problem
      // was listed after the first one. In the AppId case the bad value comes first in the file,
      // and it is the first value that gets checked.
      EXPECT_NE(result.err.find(message), std::string::npos) << c.name << ": " << result.err;
    }
    EXPECT_EQ(result.err.find("secret"), std::string::npos) << "the secret key was shown";
    EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/QVC")) << c.name;
  }
}

TEST(StaticCheckTest, ConnectToIsAddressAndPort) {
  // Includes both ends of the port range, 1 and 65535, and an IPv6 address in brackets.
  for (const std::string good : {"127.0.0.1:1", "localhost:65535", "storage.example:443", "[::1]:8443"}) {
    EXPECT_TRUE(mkqvc::IsAddressAndPort(good)) << good;
  }
  // Each entry fails for a reason of its own, among them no port, a port just outside the range,
  // too many digits, an empty address, an empty port, a sign, a space, a missing bracket, an IPv6
  // address without brackets, and text after the port.
  for (const std::string bad : {"127.0.0.1", "127.0.0.1:0", "127.0.0.1:65536", "host:99999999", ":443",
                                "host:", "host:+44", "a b:1", "[::1:1", "::1:443", "host:443/x", "https://host:443"}) {
    EXPECT_FALSE(mkqvc::IsAddressAndPort(bad)) << bad;
  }
}

TEST_F(MkqvcTest, RefusesWhatIsNoStaticConfiguration) {
  // Valid YAML with a single key, so it is the loader that has to refuse it; the next file is not
  // even valid YAML.
  std::ofstream(m_caller.Path() + "/partial.yaml") << "SecretId: x\n";
  std::ofstream(m_caller.Path() + "/broken.yaml") << "SecretId: [x\n";
  // One byte over the limit. It would be nothing but a YAML comment, yet the size is refused
  // before the content is looked at.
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
    // The texts after the file name tell the stages apart: loading, parsing, size, and opening the
    // file.
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/QVC"));
  }
}

TEST_F(MkqvcTest, RefusesAPackageFolderThatDoesNotExist) {
  std::ofstream(m_caller.Path() + "/static.yaml") << Fields().Yaml();
  const port::test::ProgramResult result = Run({"static.yaml", "no/such/QVC"});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("the folder " + m_caller.Path() + "/no/such does not exist"), std::string::npos)
      << result.err;
  // Not even the first missing folder may be left behind by the refusal.
  EXPECT_FALSE(std::filesystem::exists(m_caller.Path() + "/no"));
}

TEST_F(MkqvcTest, UsageErrorsExitWithTwoAndHelpWithZero) {
  // No path, one path, three paths, and an unknown option that would otherwise count as the first
  // of two paths.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"only-one"}, {"a", "b", "c"}, {"--unknown", "QVC"}}) {
    const port::test::ProgramResult result = Run(args);
    EXPECT_EQ(result.status, 2);
    // Searching backwards from position 0 matches only at the start, so nothing may be printed
    // before the usage text.
    EXPECT_EQ(result.err.rfind("usage: arvendel-mkqvc [--parents] [--log] <yaml file> <package path>\n", 0), 0u);
    EXPECT_EQ(result.out, "");
  }
  const port::test::ProgramResult help = Run({"--help"});
  EXPECT_EQ(help.status, 0);
  // Help goes to standard output, whereas the same text after a wrong command line goes to
  // standard error.
  EXPECT_EQ(help.out.rfind("usage: arvendel-mkqvc", 0), 0u);
}

}  // namespace
