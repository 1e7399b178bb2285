// What kyrrel verify says about names and about what it can prove: names are printed
// with control bytes escaped, a name holding a NUL byte is named as one the library
// cannot open, and each stored form present is said to be covered or not.
#include <gtest/gtest.h>

#include <string>

#include "kyrrel_tool_fixture.h"
#include "package_builder.h"

namespace kyrrel::testing {
namespace {

TEST_F(KyrrelToolTest, VerifyAndLsEscapeNamesAndNameANulByteForWhatItIs) {
  PackageBuilder builder;
  builder.AddFile(std::string("\\nul\0.txt", 9), ToBytes("sound bytes"));
  builder.AddFile("\\bell\x07.txt", ToBytes("ring"));
  WriteBytes(Package(), builder.Build());
  port::CommandResult result = Kyrrel({"verify", Package()});
  EXPECT_EQ(result.status, 1) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput,
                       "damage: \\nul\\x00.txt: a name the library cannot open (it holds a NUL byte)\n"))
      << Describe(result);
  EXPECT_FALSE(Contains(result.standardOutput, "does not decode")) << Describe(result);
  EXPECT_TRUE(Contains(result.standardOutput, "(2 files, 1 folders")) << Describe(result);
  result = Kyrrel({"ls", Package()});
  EXPECT_TRUE(Contains(result.standardOutput, "bell\\x07.txt\n")) << Describe(result);
  for (const std::string& text : {result.standardOutput, result.standardError})
    EXPECT_EQ(text.find('\x07'), std::string::npos) << Describe(result);
}

// Changed bytes of an uncompressed file cannot be found; verify says so rather than
// letting "sound" stand for more than it proves.
TEST_F(KyrrelToolTest, VerifySaysWhatItProvesForEachStoredForm) {
  PackageBuilder builder;
  const EntryId plain = builder.AddFile("\\plain.bin", ToBytes(Pattern(3000)), StoredForm::kPlain);
  builder.AddFile("\\z1.bin", ToBytes(std::string(9000, 'z')), StoredForm::kZlib);
  FileOptions units;
  units.form = StoredForm::kZlibUnits;
  units.unitSize = 4096;
  builder.AddFile("\\z2.bin", ToBytes(std::string(5000, 'y')), units);
  builder.AddFile("\\l.bin", ToBytes(std::string(7000, 'l')), StoredForm::kLzma);
  Bytes bytes = builder.Build();
  bytes.at(builder.BlockOffset(builder.FileBlock(plain, 0)) + 16 + 100) ^= 0x55;
  WriteBytes(Package(), bytes);
  port::CommandResult result = Kyrrel({"verify", Package()});
  EXPECT_EQ(result.status, 0) << Describe(result);
  for (const char* line : {
           "note: 2 zlib files: their checksums prove their content\n",
           "note: 1 LZMA file: LZMA data has no checksum; changed bytes are found only where they break decoding\n",
           "note: 1 uncompressed file: stored without a checksum; changed bytes in them cannot be found",
       })
    EXPECT_TRUE(Contains(result.standardOutput, line)) << line << "\n" << Describe(result);
  result = Kyrrel({"verify", "--json", Package()});
  EXPECT_TRUE(Contains(result.standardOutput, R"("storedForms": {"none": 1, "zlib": 2, "lzma": 1})")) << Describe(result);
  result = Kyrrel({"verify", "--help"});
  EXPECT_TRUE(Contains(result.standardOutput, "stored uncompressed have none either, so changed bytes in them cannot be found"))
      << Describe(result);
}

}  // namespace
}  // namespace kyrrel::testing
