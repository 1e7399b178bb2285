// kyrrel create and add lose nothing silently: names that one package entry would hold
// twice, files larger than the format holds and missing package folders are refused
// before anything is made, and the summary counts what was stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kyrrel_tool_fixture.h"
#include "package_builder.h"

namespace kyrrel::testing {
namespace {

class KyrrelPackTest : public KyrrelToolTest {
 protected:
  void SetUp() override {
    KyrrelToolTest::SetUp();
    fs::create_directories(Path("case/Dir"));
    fs::create_directories(Path("case/dir"));
    WriteText(Path("case/UPPER.TXT"), "upper");
    WriteText(Path("case/upper.txt"), "lower");
    WriteText(Path("case/Dir/a"), "a");
    WriteText(Path("case/dir/b"), "b");
    WriteText(Path("case/other"), "other");
  }
};

TEST_F(KyrrelPackTest, NamesThatDifferOnlyInCaseAreRefusedOrSkipped) {
  port::CommandResult result = Kyrrel({"create", Package(), Path("case")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, Path("case/Dir") + " and " + Path("case/dir"))) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, Path("case/UPPER.TXT") + " and " + Path("case/upper.txt")))
      << Describe(result);
  EXPECT_FALSE(fs::exists(Package()));

  result = Kyrrel({"create", "--skip-case-collisions", Package(), Path("case")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "created " + Package() + ": 3 files, 11 B")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "skipped " + Path("case/dir") + " and everything in it")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "skipped " + Path("case/upper.txt"))) << Describe(result);
  for (const auto& [path, content] : std::map<std::string, std::string>{
           {"UPPER.TXT", "upper"}, {"Dir/a", "a"}, {"other", "other"}}) {
    result = Kyrrel({"cat", Package(), path});
    EXPECT_EQ(result.standardOutput, content) << Describe(result);
  }
  result = Kyrrel({"ls", "--json", Package()});
  EXPECT_TRUE(Contains(result.standardOutput, "\"files\": 3, \"folders\": 2")) << Describe(result);

  // Sources of one add collide the same way; a file already in the package is replaced.
  fs::create_directories(Path("more"));
  WriteText(Path("more/x.txt"), "x");
  WriteText(Path("more/X.TXT"), "X");
  result = Kyrrel({"add", Package(), Path("more/x.txt"), Path("more/X.TXT")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "differ only in letter case")) << Describe(result);
}

// The format holds 32-bit sizes: a larger file is refused up front, with the limit,
// and no package is left behind (the file is sparse: nothing is read).
TEST_F(KyrrelPackTest, FilesTooLargeForThePackageAreRefusedUpFront) {
  fs::create_directories(Path("big"));
  WriteText(Path("big/small.txt"), "small");
  WriteText(Path("big/huge.bin"), "");
  fs::resize_file(fs::path(Path("big/huge.bin")), 4300000000ull);
  port::CommandResult result = Kyrrel({"create", Package(), Path("big")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "a package holds files of at most 4294967294 bytes")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, Path("big/huge.bin") + " (4.30 GB, 4300000000 bytes)")) << Describe(result);
  EXPECT_FALSE(fs::exists(Package()));
  ASSERT_EQ(Create().status, 0);
  const Bytes before = ReadBytes(Package());
  result = Kyrrel({"add", "--key-file", Path("key"), Package(), Path("big/huge.bin")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_EQ(ReadBytes(Package()), before);
}

TEST_F(KyrrelPackTest, AMissingPackageFolderIsMadeOnlyWithParents) {
  const std::string nested = Path("no/such/folder/p.vfs");
  port::CommandResult result = Kyrrel({"create", nested, Path("src")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "the folder " + Path("no/such/folder") + " does not exist (--parents makes it)"))
      << Describe(result);
  EXPECT_FALSE(fs::exists(Path("no")));
  result = Kyrrel({"create", "--parents", nested, Path("src")});
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "created " + nested + ": 7 files")) << Describe(result);
}

}  // namespace
}  // namespace kyrrel::testing
