// Reading feature lists: the installed list as it always was read, a downloaded target
// list with every line checked.
#include "quoveralib/featurelist.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tempfolder.h"

namespace Quovera {
namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";
// Upper-case digits are valid in a digest, and the entry keeps them as written instead of folding
// them.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF";

// Feeds text to a reader in pieces of the given size, to show that the result does not depend on
// where the input is cut. A piece of 0 means the whole text at once.
FeatureListReader Read(FeatureListKind kind, const std::string& text, size_t piece = 0) {
  FeatureListReader reader(kind);
  // The added 1 keeps the step above zero when the text is empty.
  if (piece == 0) piece = text.size() + 1;
  for (size_t at = 0; at < text.size(); at += piece) {
    // A false return means the reader wants no more input, so the rest of the text is not offered.
    if (!reader.Add(std::string_view(text).substr(at, piece))) break;
  }
  // Needed even after the last piece: a last line without a line end is complete only once the
  // reader is told that nothing follows.
  reader.Finish();
  return reader;
}

TEST(FeatureListTest, TargetListsThatAreAccepted) {
  const struct {
    const char* what;
    std::string text;
    FeatureMap entries;
  } cases[] = {
      {"empty", "", {}},
      {"split at the first blank", kDigest + " Interface/说明 文件.txt\n", {{"Interface/说明 文件.txt", kDigest}}},
      {"two blanks keep the second", kDigest + "  a.txt\n", {{" a.txt", kDigest}}},
      {"one CR before LF dropped, the last line needs no end",
       kDigest + " a.txt\r\n" + kUpper + " b/c.txt", {{"a.txt", kDigest}, {"b/c.txt", kUpper}}},
      {"lines without a blank are passed over", "header\n" + kDigest + " a.txt\n\n", {{"a.txt", kDigest}}},
      {"paths that differ only in case are two entries", kDigest + " Data/A.txt\n" + kUpper + " data/a.txt\n",
       {{"Data/A.txt", kDigest}, {"data/a.txt", kUpper}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) {
      const FeatureListReader reader = Read(FeatureListKind::kTarget, c.text, piece);
      EXPECT_EQ(reader.Error(), "");
      EXPECT_EQ(reader.Entries(), c.entries);
    }
  }
}

TEST(FeatureListTest, MalformedTargetListsNameTheLineAndTheEntry) {
  const std::string longPath(kMaxPathLength + 10, 'p');
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {kDigest + " a.txt\n" + kDigest + " b.txt\n" + kDigest + " a.txt\n", "line 3: path listed twice: \"a.txt\""},
      {"0123 a.txt\n", "line 1: digest is not 32 hexadecimal digits: \"0123 a.txt\""},
      {kDigest.substr(1) + "g a.txt\n", "line 1: digest is not 32 hexadecimal digits: \"" + kDigest.substr(1) + "g a.txt\""},
      {kDigest + " ../etc/passwd\n", "line 1: path refused: \"../etc/passwd\""},
      {kDigest + " /etc/passwd\n", "line 1: path refused: \"/etc/passwd\""},
      {kDigest + " a/./b\n", "line 1: path refused: \"a/./b\""},
      {kDigest + " .tmpswitch/x\n", "line 1: path refused: \".tmpswitch/x\""},
      {kDigest + " a\\b\n", "line 1: path refused: \"a\\x5cb\""},
      {kDigest + " c:x\n", "line 1: path refused: \"c:x\""},
      {kDigest + " a\tb\n", "line 1: path refused: \"a\\x09b\""},
      {kDigest + " a//b\n", "line 1: path refused: \"a//b\""},
      {"junk\n\nmorejunk", "a list that is not empty holds no entry"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (size_t piece : {size_t{0}, size_t{3}}) {
      const FeatureListReader reader = Read(FeatureListKind::kTarget, c.text, piece);
      EXPECT_TRUE(reader.Malformed());
      EXPECT_EQ(reader.Error(), c.error);
      EXPECT_TRUE(reader.Entries().empty());
    }
  }
  const FeatureListReader tooLong = Read(FeatureListKind::kTarget, kDigest + " " + longPath + "\n", 100);
  EXPECT_EQ(tooLong.Error().rfind("line 1: line longer than " + std::to_string(kMaxFeatureLineLength) + " bytes", 0),
            0u)
      << tooLong.Error();
}

TEST(FeatureListTest, TheInstalledListStopsAtARepeatedPathAndIsNeverMalformed) {
  // The second path would be refused in a target list but is kept here, and the 5001-byte line
  // without a blank is passed over. The repeated "a.txt" ends the reading quietly, so "c.txt"
  // after it never becomes an entry.
  const std::string text = kDigest + " a.txt\n" + kDigest + " ../odd but kept\n" + "x" + std::string(5000, 'y') +
                           "\n" + kUpper + " b.txt\n" + kDigest + " a.txt\n" + kDigest + " c.txt\n";
  for (size_t piece : {size_t{0}, size_t{2}, size_t{64}}) {
    const FeatureListReader reader = Read(FeatureListKind::kInstalled, text, piece);
    EXPECT_FALSE(reader.Malformed());
    EXPECT_EQ(reader.Entries(), (FeatureMap{{"a.txt", kDigest}, {"../odd but kept", kDigest}, {"b.txt", kUpper}}));
  }
}

TEST(FeatureListTest, FilesThatCannotBeOpenedAreEmptyAndACancelledReadStops) {
  standin::TempFolder folder("featurelist");
  EXPECT_TRUE(ReadFeatureListFile(folder.Path() + "/missing", FeatureListKind::kTarget).entries.empty());
  const std::string path = folder.Path() + "/files.md5";
  std::ofstream(path, std::ios::binary) << kDigest << " a.txt\n" << kDigest << " b.txt\n";
  EXPECT_EQ(ReadFeatureListFile(path, FeatureListKind::kTarget).entries.size(), 2u);
  std::stop_source stop;
  // The stop is requested before the read begins, so the read must notice it and return no
  // entries, although the same file gave two just before.
  stop.request_stop();
  const FeatureListRead cancelled = ReadFeatureListFile(path, FeatureListKind::kTarget, stop.get_token());
  EXPECT_TRUE(cancelled.cancelled);
  EXPECT_TRUE(cancelled.entries.empty());
}

}  // namespace
}  // namespace Quovera
