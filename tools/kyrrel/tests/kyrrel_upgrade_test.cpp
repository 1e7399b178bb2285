// kyrrel upgrade end to end: version-1 packages made by the builder and the fuzz seeds
// converted, checked the way kyrrel verify checks them, and refused before anything is
// written when their names are not in the coding given.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kyrrel_tool_fixture.h"
#include "package_builder.h"

namespace kyrrel::testing {
namespace {

const fs::path kSeeds = fs::path(KYRREL_FUZZ_CORPUS_DIR) / "upgrade_fuzz";

class KyrrelUpgradeTest : public KyrrelToolTest {
 protected:
  std::string Old() const { return Path("old.vfs"); }
  // Upgrades Old(); a refusal must leave it byte for byte and leave no copy behind.
  port::CommandResult Upgrade(std::vector<std::string> options = {}) {
    const Bytes before = ReadBytes(Old());
    options.insert(options.begin(), "upgrade");
    options.push_back(Old());
    const port::CommandResult result = Kyrrel(options);
    if (result.status != 0) {
      EXPECT_EQ(ReadBytes(Old()), before) << "a refused upgrade changed the package";
    }
    EXPECT_FALSE(fs::exists(Old() + ".upgrading"));
    return result;
  }
};

TEST_F(KyrrelUpgradeTest, ConvertsAVersionOnePackageOnceAndVerifiesIt) {
  PackageV1Builder v1;
  v1.AddDirectory("\\dir");
  v1.AddFile("\\dir\\old.txt", ToBytes(std::string(5000, 'o')));
  WriteBytes(Old(), v1.Build());
  port::CommandResult result = Kyrrel({"info", Old()});
  EXPECT_TRUE(Contains(result.standardOutput, "1 (upgrade it with kyrrel upgrade)")) << Describe(result);
  EXPECT_EQ(Kyrrel({"verify", Old()}).status, 3);
  result = Upgrade();
  ASSERT_EQ(result.status, 0) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "upgraded " + Old() + " to version 2 (1 files, 2 folders; verified)"))
      << Describe(result);
  result = Kyrrel({"cat", Old(), "dir/old.txt"});
  EXPECT_EQ(result.standardOutput, std::string(5000, 'o')) << Describe(result);

  const Bytes upgraded = ReadBytes(Old());
  result = Upgrade();
  EXPECT_EQ(result.status, 0) << Describe(result);
  EXPECT_EQ(result.standardOutput, Old() + ": already version 2, nothing to upgrade\n");
  EXPECT_EQ(ReadBytes(Old()), upgraded);
}

// The seeds hold a file whose version-1 chain has a block after its stored bytes, and
// some leave the old file table's tail after the new tables: the result verifies, and
// removing the file leaves no space that is neither used nor free.
TEST_F(KyrrelUpgradeTest, SeedsUpgradeToPackagesThatVerify) {
  for (const char* seed : {"plain", "legacy_codec", "empty_fdt", "coder_narrow"}) {
    SCOPED_TRACE(seed);
    fs::copy_file(kSeeds / seed, Old(), fs::copy_options::overwrite_existing);
    port::CommandResult result = Upgrade();
    ASSERT_EQ(result.status, 0) << Describe(result);
    result = Kyrrel({"verify", Old()});
    EXPECT_EQ(result.status, 0) << Describe(result);
    if (std::string(seed) == "empty_fdt") continue;  // nothing in it to remove
    EXPECT_TRUE(Contains(result.standardOutput, ": sound (2 files, 2 folders")) << Describe(result);
    ASSERT_EQ(Kyrrel({"rm", Old(), "d/f"}).status, 0);
    result = Kyrrel({"verify", Old()});
    EXPECT_EQ(result.status, 0) << Describe(result);
    EXPECT_FALSE(Contains(result.standardOutput, "belong to no file")) << Describe(result);
  }
}

// Names read in the wrong coding would make names with NUL bytes, or no text at all:
// refused before anything is written, with the option that reads them.
TEST_F(KyrrelUpgradeTest, RefusesNamesInTheOtherCodingAndSaysWhichOptionReadsThem) {
  struct Case {
    bool wideNames;                    // how the package stores its names
    std::vector<std::string> options;  // what the upgrade is told
    const char* advice;
  };
  const Case cases[] = {
      {true, {}, "its names are UTF-16 (wide) text; run kyrrel upgrade --wide-names. Nothing was changed."},
      {false, {"--wide-names"}, "its names are not UTF-16 (wide) text but narrow text; run it without --wide-names"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wideNames ? "wide names" : "narrow names");
    PackageV1Builder v1;
    v1.SetWideNames(c.wideNames);
    v1.AddDirectory("\\d");
    v1.AddFile("\\d\\f", ToBytes("content"));
    v1.AddFile("\\g", ToBytes("g"));
    WriteBytes(Old(), v1.Build());
    port::CommandResult result = Upgrade(c.options);
    EXPECT_EQ(result.status, 1) << Describe(result);
    EXPECT_TRUE(Contains(result.standardError, c.advice)) << Describe(result);
    std::vector<std::string> right = c.wideNames ? std::vector<std::string>{"--wide-names"} : std::vector<std::string>{};
    result = Upgrade(right);
    ASSERT_EQ(result.status, 0) << Describe(result);
    result = Kyrrel({"cat", Old(), "d/f"});
    EXPECT_EQ(result.standardOutput, "content") << Describe(result);
  }
}

// An AES-coded file table needs its key, which the new package keeps.
TEST_F(KyrrelUpgradeTest, AnAesCodedPackageAsksForItsKeyAndKeepsIt) {
  fs::copy_file(kSeeds / "aes", Old());
  WriteText(Path("v1key"), "UpgradeFuzzKey");
  WriteText(Path("wrong"), "not the key");
  port::CommandResult result = Upgrade();
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "its file table is AES-coded; give the key it was made with"))
      << Describe(result);
  result = Upgrade({"--key-file", Path("wrong")});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "A wrong key for its AES-coded file table fails the same way"))
      << Describe(result);
  result = Upgrade({"--key-file", Path("v1key")});
  ASSERT_EQ(result.status, 0) << Describe(result);
  result = Kyrrel({"cat", "--key-file", Path("v1key"), Old(), "g"});
  EXPECT_EQ(result.standardOutput, "g") << Describe(result);
}

// A conversion the library completes but whose result does not verify (here a chain
// that ends before its stored bytes do) does not replace the package.
TEST_F(KyrrelUpgradeTest, KeepsThePackageWhenTheResultDoesNotVerify) {
  PackageV1Builder v1;
  v1.Head().sectorSize = 512;
  const std::string content = Pattern(3000);
  v1.Head().compressType = 7;  // stored plain
  v1.AddRawFile("\\f", static_cast<uint32_t>(content.size()), ToBytes(content), {1, 1, 1, 1, 1, 1, 1});
  v1.DamageBlock(v1.FileBlock(EntryId{0}, 0)).nextOffset = 0;
  WriteBytes(Old(), v1.Build());
  const port::CommandResult result = Upgrade();
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "the upgraded copy does not verify, so " + Old() + " was left as it was"))
      << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "\\f: the chain ends after 496 of its 3000 stored bytes")) << Describe(result);
}

TEST_F(KyrrelUpgradeTest, TellsATruncatedPackageFromOneToUpgrade) {
  PackageBuilder v2;
  v2.AddFile("\\a.bin", ToBytes(Pattern(9000)));
  Bytes bytes = v2.Build();
  const size_t length = bytes.size();
  bytes.resize(length - 100);
  WriteBytes(Old(), bytes);
  const std::string truncated =
      "truncated (" + std::to_string(length - 100) + " of " + std::to_string(length) + " bytes)";
  port::CommandResult result = Upgrade();
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, Old() + ": " + truncated + "; nothing was changed")) << Describe(result);
  result = Kyrrel({"ls", Old()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "cannot open " + Old() + ": " + truncated)) << Describe(result);
  EXPECT_FALSE(Contains(result.standardError, "kyrrel upgrade")) << Describe(result);
  result = Kyrrel({"info", Old()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardError, "cannot read " + Old() + ": " + truncated)) << Describe(result);
  result = Kyrrel({"verify", Old()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "damage: " + truncated + "\n" + Old() + ": damaged")) << Describe(result);
}

}  // namespace
}  // namespace kyrrel::testing
