/*
 * Checks the four rules that decide which texts may serve as object keys, key prefixes, relative
 * paths and directory names, and the case folding of names. One table drives the rules: each text
 * goes through all four, so a row also pins down which rules must refuse it. The length limit and
 * the folding have tests of their own, because they need built strings or compare text instead of
 * a yes or no.
 */
#include "quoveralib/pathrules.h"

#include <gtest/gtest.h>

#include <string>

namespace Quovera {
namespace {

// In the table a text is a key, a prefix or a relative path, but not two of these; a directory
// name is also a relative path, as "Data" is, while "Data/x.bin" is a relative path alone.
struct Case {
  std::string text;
  bool objectKey;
  bool keyPrefix;
  bool relativePath;
  bool directoryName;
};

// Each row: the text, then whether each of the four rules accepts it.
const Case kCases[] = {
    {"/main.yaml", true, false, false, false},
    {"/branches/b.yaml", true, false, false, false},
    {"/", false, true, false, false},
    {"/branch-b/", false, true, false, false},
    {"/a/b/", false, true, false, false},
    {"Data/x.bin", false, false, true, false},
    {"Data", false, false, true, true},
    {"a b/c  d.txt", false, false, true, false},
    {"main.yaml", false, false, true, true},       // no leading "/": the host would change
    {"", false, false, false, false},
    {"//x", false, false, false, false},
    {"/a//b", false, false, false, false},
    {"/a/", false, true, false, false},
    {"/../x", false, false, false, false},
    {"/a/../x", false, false, false, false},
    {"/./x", false, false, false, false},
    {"/a..b", true, false, false, false},           // dots inside a name are fine
    {"a..b", false, false, true, true},
    {"/a\\b", false, false, false, false},
    {"a\\b", false, false, false, false},
    {std::string("/a\x01" "b"), false, false, false, false},
    {std::string("a\x7f"), false, false, false, false},
    {std::string("/a\nb"), false, false, false, false},
    {"/c:x", true, false, false, false},
    {"c:/x", false, false, false, false},          // a drive letter is never relative
    {"../x", false, false, false, false},
    {"./x", false, false, false, false},
    {"x/.", false, false, false, false},
    {"x/", false, false, false, false},
    {".tmpswitch", false, false, false, false},
    {".tmpswitch/temp0.vfs", false, false, false, false},
    {"Data/.tmpswitch", false, false, true, false},
    {".tmpswitch.lock", false, false, false, false},  // the game folder's lock file
    {".tmpswitch.lock/x", false, false, false, false},
    {".tmpswitch.locks", false, false, true, true},
    {"/.tmpswitch/x", true, false, false, false},  // keys are not local paths
};

TEST(PathRulesTest, EachRuleAcceptsExactlyItsForms) {
  for (const Case& c : kCases) {
    // The text is put in the trace because the four checks below would otherwise not tell which
    // row failed.
    SCOPED_TRACE("text: \"" + c.text + "\"");
    EXPECT_EQ(IsSafeObjectKey(c.text), c.objectKey);
    EXPECT_EQ(IsSafeKeyPrefix(c.text), c.keyPrefix);
    EXPECT_EQ(IsSafeRelativePath(c.text), c.relativePath);
    EXPECT_EQ(IsSafeDirectoryName(c.text), c.directoryName);
  }
}

TEST(PathRulesTest, LengthCapCountsEveryByte) {
  // Exactly kMaxPathLength bytes, the leading "/" included, so one more "a" must be refused.
  const std::string longest = "/" + std::string(kMaxPathLength - 1, 'a');
  EXPECT_TRUE(IsSafeObjectKey(longest));
  EXPECT_FALSE(IsSafeObjectKey(longest + "a"));
  // Without its "/" the text is one byte short of the limit; "a" fills it and "aa" passes it by
  // one.
  EXPECT_TRUE(IsSafeRelativePath(longest.substr(1) + "a"));
  EXPECT_FALSE(IsSafeRelativePath(longest.substr(1) + "aa"));
  // The last "a" is dropped to make room for the closing "/", which counts towards the limit too.
  EXPECT_TRUE(IsSafeKeyPrefix(longest.substr(0, kMaxPathLength - 1) + "/"));
  EXPECT_FALSE(IsSafeKeyPrefix(longest + "/"));
}

TEST(PathRulesTest, FoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(FoldAsciiCase("Data/ABC.Vfs"), "data/abc.vfs");
  // The two bytes are the UTF-8 form of the letter; folding must leave bytes above 0x7F alone, or
  // it would break such characters.
  EXPECT_EQ(FoldAsciiCase("\xC3\x84-Z"), "\xC3\x84-z");  // "Ä" stays as it is
}

}  // namespace
}  // namespace Quovera
