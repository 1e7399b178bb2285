// arvendel-publish as a process: help, usage errors, refusals and the summary.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "pe_builder.h"
#include "publishtestutil.h"
#include "tempfolder.h"

namespace publish {
namespace {

// The status stays -1 when the command did not end by exiting, for instance when a signal stopped
// it, so such a run cannot match an expected 0, 1 or 2.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the program through the shell with std::system, so arguments is split and interpreted
// there: a value with a space or a shell character would need its own quoting. Both streams go to
// files in temp that the next call overwrites, so calls sharing a folder must run one after
// another; the returned Outcome holds copies of their text.
Outcome RunPublish(const std::string& temp, const std::string& arguments) {
  const std::string out = temp + "/stdout", err = temp + "/stderr";
  const std::string command = std::string(ARVENDEL_PUBLISH_PATH) + " " + arguments + " >" + out + " 2>" + err;
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::ReadFile(out), test::ReadFile(err)};
}

// All steps share one folder and one bucket, and their order matters: the usage errors and
// refusals come first so that the bucket can be shown not to exist, then one publish fills it and
// the last run finds nothing to do.
TEST(PublishCliTest, ExitStatusesAndMessages) {
  standin::TempFolder temp("publish-cli-test");
  const std::string t = temp.Path();
  port::test::PeOptions exe;
  exe.product = {0x00040000, 0};  // 4.0.0.0, which VersionMap gives to beta
  const std::vector<uint8_t> image = port::test::BuildPe(exe);
  test::WriteFile(t + "/tree/Vortana.exe", std::string(image.begin(), image.end()));
  test::WriteFile(t + "/tree/Data/a.dds", "a");
  test::WriteFile(t + "/branch.yaml",
                  "ConfigFile: /branches/beta.yaml\nPath: /branches/beta/\nVersionFiles: [Vortana.exe]\n"
                  "Packer: {Brannox: [Data]}\nFilter: [Config/user/]\nId: beta\nName: 体验服\nVersionMap: \"4\"\n"
                  "GameName: Vortana.exe\n");
  const std::string base = "--tree " + t + "/tree --bucket " + t + "/bucket --digest-cache " + t + "/digests ";
  // The byte total the summary must give: the executable plus the single byte of Data/a.dds.
  const std::string bytes = std::to_string(image.size() + 1);

  Outcome help = RunPublish(t, "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: arvendel-publish"), std::string::npos);

  struct UsageCase {
    std::string arguments;
    std::string message;
  };
  // Because base ends with a space, each case can append its own options. The first two cases give
  // no branch settings at all; the last three get past tree and bucket and fail on one bad
  // argument.
  const UsageCase usage[] = {{"", "--tree and --bucket are required"},
                             {base, "--config-file and --path are required"},
                             {base + "--branch-file", "--branch-file needs a value"},
                             {base + "--packer Data", "--packer wants KIND=DIR"},
                             {base + "--what x", "unknown argument: --what"}};
  for (const UsageCase& c : usage) {
    Outcome outcome = RunPublish(t, c.arguments);
    EXPECT_EQ(outcome.status, 2) << c.arguments;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("usage: arvendel-publish"), std::string::npos) << c.arguments;
  }

  // The command line is well formed here, so the status is 1 for a refused publish, not 2 for
  // wrong usage.
  Outcome refused = RunPublish(t, base + "--branch-file " + t + "/branch.yaml --version-file Missing.exe");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("version file \"Missing.exe\" is not a file of the tree"), std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out, "");

  // A failure with --json is an object too; a usage error as well.
  Outcome wrongBranch = RunPublish(t, base + "--branch-file " + t + "/branch.yaml --version-map 5 --json");
  // The --version-map value takes precedence over the "4" in the branch file: beta is then mapped
  // to 5, and the executable's major version 4 finds nothing.
  EXPECT_EQ(wrongBranch.status, 1);
  EXPECT_EQ(wrongBranch.out,
            "{\"error\":\"the tree detects as no branch, not as branch \\\"beta\\\": \\\"Vortana.exe\\\" has product "
            "version 4.0.0.0 and VersionMap maps nothing to major version 4\",\"exitCode\":1}\n");
  EXPECT_FALSE(std::filesystem::exists(t + "/bucket"));
  Outcome wrongUsage = RunPublish(t, base + "--json --what");
  EXPECT_EQ(wrongUsage.status, 2);
  EXPECT_EQ(wrongUsage.out, "{\"error\":\"unknown argument: --what\",\"exitCode\":2}\n");

  Outcome published = RunPublish(t, base + "--branch-file " + t + "/branch.yaml");
  EXPECT_EQ(published.status, 0) << published.err;
  // Objects outnumber tree files because generated ones such as files.md5 are counted too: 2 files
  // here, 5 objects.
  EXPECT_EQ(published.out, "published /branches/beta/: 2 files, " + bytes +
                               " bytes; objects: 5 written, 0 unchanged, 0 removed\n"
                               "/main.yaml: updated\n");
  // The same command over an unchanged tree must rewrite nothing, so the 5 objects move from
  // written to unchanged and "/main.yaml" is reported unchanged.
  Outcome again = RunPublish(t, base + "--branch-file " + t + "/branch.yaml --json");
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "{\"path\":\"/branches/beta/\",\"files\":2,\"bytes\":" + bytes +
                           ",\"written\":0,\"unchanged\":5,\"removed\":0,"
                           "\"mainYaml\":\"unchanged\"}\n");
}

}  // namespace
}  // namespace publish
