// The smaller things the kyrrel program says: each names the state it found rather than
// a neighbouring one (an unreadable key file is a failure of the run, an empty sequence
// file is empty, a backup beside a sound package is explained, a read-only package is
// read-only), and the options every command takes may come before the command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kyrrel/vfs.h"
#include "kyrrel_tool_fixture.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

TEST_F(KyrrelToolTest, AKeyFileThatCannotBeReadIsAFailureNotAUsageError) {
  ASSERT_EQ(Create().status, 0);
  for (const std::string& keyFile : {Path("missing-key"), Path("src")}) {
    SCOPED_TRACE(keyFile);
    const port::CommandResult result = Kyrrel({"ls", "--key-file", keyFile, Package()});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, "cannot read the key file '" + keyFile + "'")) << Describe(result);
  }
}

// Empty: no byte at all, or what record writes when none of the listed files is there.
TEST_F(KyrrelToolTest, AnEmptySequenceFileIsCalledEmpty) {
  ASSERT_EQ(Create().status, 0);
  WriteText(Path("zero.bin"), "");
  WriteText(Path("list.txt"), "not/there.txt\n");
  ASSERT_EQ(Kyrrel({"record", "--key-file", Path("key"), "-o", Path("none.bin"), "--list", Path("list.txt"), Package()})
                .status,
            0);
  for (const std::string& sequence : {Path("zero.bin"), Path("none.bin")}) {
    SCOPED_TRACE(sequence);
    const port::CommandResult result = Kyrrel({"rebuild", "--key-file", Path("key"), "-s", sequence, Package()});
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, sequence + " is empty")) << Describe(result);
    EXPECT_FALSE(Contains(result.standardError, "recorded for other packages")) << Describe(result);
  }
}

// A writer holds the package: its backup lies beside a package that needs no repair.
TEST_F(KyrrelToolTest, InfoAndVerifyExplainABackupBesideASoundPackage) {
  ASSERT_EQ(Create().status, 0);
  VFSHelper writer;
  ASSERT_TRUE(writer.Init(1 << 20));
  ASSERT_NE(writer.Mount(Package().c_str(), "\\w", kKey, sizeof kKey - 1, false), 0u);
  const std::string explained = "is left by a writer that stopped before it changed anything, or one that has the "
                                "package open: the package needs no repair, and the next write replaces the backup";
  port::CommandResult result = Kyrrel({"info", "--key-file", Path("key"), Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "state                 clean; a backup ")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, explained)) << Describe(result);
  result = Kyrrel({"verify", "--key-file", Path("key"), Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, explained)) << Describe(result);
}

TEST_F(KyrrelToolTest, OptionsEveryCommandTakesMayComeFirst) {
  ASSERT_EQ(Create().status, 0);
  port::CommandResult result = Kyrrel({"-v", "verify", "--key-file", Path("key"), Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, ": sound")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "[VFS]")) << "the library's lines go to standard error\n" << Describe(result);
  result = Kyrrel({"--verbose", "ls", "--key-file", Path("key"), Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  result = Kyrrel({"-x", "verify", Package()});
  EXPECT_EQ(result.status, 2) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "kyrrel: unknown option '-x' before the command")) << Describe(result);
}

// Only meaningful where permissions bind: a superuser may write any file.
TEST_F(KyrrelToolTest, AReadOnlyPackageIsCalledReadOnly) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ASSERT_EQ(Create().status, 0);
  fs::permissions(Package(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const port::CommandResult result = Kyrrel({"rm", "--key-file", Path("key"), Package(), "readme.txt"});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "it is read-only (it can be read, but not written)")) << Describe(result);
  EXPECT_FALSE(Contains(result.standardError, "Check that it exists and is readable")) << Describe(result);
}

}  // namespace
}  // namespace kyrrel::testing
