/*
 * Checks the path helpers in two groups. The PathRules tests pass literals to string functions and
 * compare the results, so they share no state and may run in any order. The PathDiskTest test
 * creates and queries real files below a temporary directory that the fixture makes before the
 * test and deletes after it. Equality, hashing and sorting are held to one rule: paths that differ
 * only in the case of ASCII letters count as the same.
 */
#include "tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kyrrel {
namespace {

struct NormalizeCase {
  const char* input;
  const char* expected;
};

// A ".." takes away the component before it, and climbing past the start gives an empty result,
// not a shortened path: in "a/../../b" the first ".." removes a, the second finds nothing, and b
// is lost too. Blanks at the ends do not protect a separator: " /dir/sub/ " still loses its last
// one.
TEST(PathRules, NormalizePath) {
  const NormalizeCase cases[] = {
      {"a/b/./c", "a\\b\\c"},
      {"/x/y/../z/", "\\x\\z"},
      {"C:/", "C:"},
      {"/", "\\"},
      {"a/../../b", ""},
      {"../x", ""},
      {" /dir/sub/ ", "\\dir\\sub"},
      {"\t\\dir\\sub\\\t", "\\dir\\sub"},
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {"./a", "a"},
      {"a/.", "a"},
      {"a/..", ""},
      {"\\a\\b\\..", "\\a"},
      {"\\a\\.\\.\\b", "\\a\\b"},
      {"C:\\data\\..\\x.vfs", "C:\\x.vfs"},
      {"\\a//b", "\\a\\\\b"},         // repeated separators are kept
      {"\\a\\\\..\\x", "\\a\\x"},       // ".." climbs one component, the empty one
      {"\\\\..\\x", "\\x"},
      {"\\..", ""},
      {"\\a\\...\\b", "\\a\\...\\b"},  // "..." is a plain name
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizePath(c.input), c.expected) << "input: [" << c.input << "]";
}

// The form a package stores: what NormalizePath makes of a mount path, with no empty,
// "." or ".." component left.
TEST(PathRules, CanonicalPaths) {
  for (const char* path : {"\\", "\\a", "\\a\\b.txt", "\\a b\\..c", "\\...x"})
    EXPECT_TRUE(IsCanonicalPath(path)) << path;
  for (const char* path : {"", "a", "\\a\\", "\\a\\..", "\\.", "\\a\\\\b", "\\a/b", "\\\\", " \\a", "\\a "})
    EXPECT_FALSE(IsCanonicalPath(path)) << path;
  // Hashing folds ASCII letters as the comparisons do.
  EXPECT_EQ(FoldedPathHash()("\\DIR\\File.TXT"), FoldedPathHash()("\\dir\\file.txt"));
  // Equality has to fold as the hash does: keys that compare equal but hash differently would be
  // missed in a hash table.
  EXPECT_TRUE(FoldedPathEqual()("\\DIR\\File.TXT", "\\dir\\file.txt"));
}

TEST(PathRules, TrimAndJoin) {
  EXPECT_EQ(TrimPath("  \\a\\  "), "\\a");
  EXPECT_EQ(TrimPath("\\"), "\\");
  EXPECT_EQ(TrimPath("a//"), "a/");  // one separator only
  EXPECT_EQ(JoinPath("", "b", '\\'), "b");
  EXPECT_EQ(JoinPath("a", "", '\\'), "a");
  EXPECT_EQ(JoinPath("a\\", "\\b", '\\'), "a\\b");
  EXPECT_EQ(JoinPath("a\\", "b", '\\'), "a\\b");
  EXPECT_EQ(JoinPath("a", "\\b", '\\'), "a\\b");
  EXPECT_EQ(JoinPath("a", "b", '\\'), "a\\b");
  EXPECT_EQ(JoinPath("a/", "b", '\\'), "a/\\b");  // only sep counts at the seam
}

TEST(PathRules, ParentAndFileName) {
  EXPECT_EQ(GetParentPath("\\a"), "\\");
  // Climbing ends with an empty string: "\a\b\" gives "\a", then "\", then "".
  EXPECT_EQ(GetParentPath("a"), "");
  EXPECT_EQ(GetParentPath("\\"), "");
  EXPECT_EQ(GetParentPath("\\a\\b\\"), "\\a");
  EXPECT_EQ(GetParentPath("C:\\x\\y.vfs"), "C:\\x");
  EXPECT_EQ(GetFileName("\\a\\b\\"), "b");
  EXPECT_EQ(GetFileName("\\a\\b"), "b");
  EXPECT_EQ(GetFileName("b"), "");
  EXPECT_EQ(GetFileName("\\"), "");
}

TEST(PathRules, Relations) {
  // A shared prefix is not enough: "\ab" begins with "\a", but the next character is not a
  // separator.
  EXPECT_FALSE(IsChildPath("\\a", "\\ab"));
  EXPECT_TRUE(IsChildPath("\\a", "\\a\\b"));
  EXPECT_TRUE(IsChildPath("\\", "\\a"));
  EXPECT_TRUE(IsChildPath("\\A", "\\a\\b"));
  EXPECT_FALSE(IsChildPath("\\a", "\\a"));
  EXPECT_TRUE(IsEqualOrChildPath("\\a", "\\A"));
  EXPECT_TRUE(IsEqualOrChildPath("\\a", "\\a\\b"));
  EXPECT_FALSE(IsEqualOrChildPath("\\a\\b", "\\a"));
  EXPECT_EQ(GetRelativePath("D:\\root", "D:\\ROOT\\x"), "\\x");
  EXPECT_EQ(GetRelativePath("\\", "\\x\\y"), "\\x\\y");
  EXPECT_EQ(GetRelativePath("\\m", "\\M"), "\\");
  EXPECT_TRUE(IsEqualPath("\\Dir\\File", "\\dir\\FILE"));
  EXPECT_FALSE(IsEqualPath("\\dir\\\xC3\x84", "\\dir\\\xC3\xA4"));  // only ASCII letters fold
  EXPECT_TRUE(IsRelativePath("a\\b"));
  EXPECT_FALSE(IsRelativePath("\\a"));
  EXPECT_FALSE(IsRelativePath("/a"));
  EXPECT_FALSE(IsRelativePath("C:"));
  EXPECT_FALSE(IsInZipFile("D:\\x.vfs"));
  EXPECT_TRUE(IsInZipFile("D:\\p.zip:a.vfs"));
  EXPECT_TRUE(IsInZipFile("\\data\\p.zip:sub/a.vfs"));
  EXPECT_FALSE(IsInZipFile("\\data\\p.vfs"));
}

// The separator has to rank below other characters. By plain byte value '-' (0x2D) comes before
// the backslash (0x5C), which would put "\a-x" between "\a" and "\a\b" and split a directory from
// its contents.
TEST(PathRules, FilePathLessOrder) {
  const std::vector<std::string> ordered = {"\\a", "\\a\\b", "\\a\\c", "\\a-x", "\\ab", "\\b\x80"};
  // Each pair is tried both ways and each path against itself, since std::sort requires that no
  // path is less than itself.
  for (size_t i = 0; i < ordered.size(); ++i)
    for (size_t j = 0; j < ordered.size(); ++j)
      EXPECT_EQ(FilePathLess(ordered[i], ordered[j]), i < j) << ordered[i] << " vs " << ordered[j];
  EXPECT_FALSE(FilePathLess("\\A\\B", "\\a\\b"));
  EXPECT_FALSE(FilePathLess("\\a\\b", "\\A\\B"));
  EXPECT_TRUE(FilePathLess("", "\\"));
  EXPECT_FALSE(FilePathLess("\\", ""));
  EXPECT_TRUE(FilePathLess("\\z", "\\\x80"));  // bytes above 0x7F sort after ASCII

  // A directory is followed directly by everything below it.
  std::vector<std::string> paths = {"\\a-b", "\\a\\z", "\\a", "\\a\\b\\c", "\\ab", "\\a\\b", "\\"};
  std::sort(paths.begin(), paths.end(), FilePathLessCompare{});
  const std::vector<std::string> expected = {"\\", "\\a", "\\a\\b", "\\a\\b\\c", "\\a\\z", "\\a-b", "\\ab"};
  EXPECT_EQ(paths, expected);
}

TEST(PathRules, Conversions) {
  // The "Ansi" strings here hold UTF-8: E4 B8 AD is the three-byte form of U+4E2D.
  EXPECT_EQ(AnsiToUtf16("a\xE4\xB8\xAD"), u"a\u4E2D");
  EXPECT_EQ(Utf16ToAnsi(u"a\u4E2D"), "a\xE4\xB8\xAD");
  EXPECT_EQ(Utf8ToAnsi("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(AnsiToUtf8("\xC3\x28"), "");               // malformed input gives nothing
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "");  // lone surrogate
}

class PathDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() /
            ("kyrrel_tools_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short leaves its directory behind, and the same seed and test name lead
    // to it again, so old contents are removed first.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string Path(const std::string& relative) const { return (root_ / relative).string(); }

  std::filesystem::path root_;
};

TEST_F(PathDiskTest, CreatePathMakesAncestors) {
  // The second argument picks the kind: true makes a directory, false a regular file. Missing
  // parents are made in both cases.
  EXPECT_TRUE(CreatePath(Path("a/b/c.txt"), false));
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("a/b/c.txt")));
  EXPECT_TRUE(CreatePath(Path("a/b/c.txt"), false));   // exists with the right kind
  EXPECT_FALSE(CreatePath(Path("a/b/c.txt"), true));   // exists as the other kind
  EXPECT_TRUE(CreatePath(Path("d\\e\\f"), true));      // backslashes separate here too
  EXPECT_TRUE(DirectoryExists(Path("d/e/f")));
  EXPECT_FALSE(DirectoryExists(Path("a/b/c.txt")));
  EXPECT_TRUE(PathExists(Path("a/b/c.txt")));
  EXPECT_FALSE(PathExists(Path("missing")));
  EXPECT_FALSE(DirectoryExists("C:"));  // no drives here
  EXPECT_TRUE(CreateDirectoryTree(Path("x/y/z")));
  // Unlike CreatePath, which accepts an existing path of the right kind, this returns false when
  // the directory is already there.
  EXPECT_FALSE(CreateDirectoryTree(Path("x/y/z")));  // already there
}

}  // namespace
}  // namespace kyrrel
