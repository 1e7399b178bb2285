// The diff filter: plain case-sensitive substrings, read from its file line by line.
#include "qvdifffilter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "logcapture.h"
#include "tempfolder.h"

namespace Quovera {
namespace {

TEST(QVDiffFilterTest, PatternsMatchAnywhereAndExactlyAsWritten) {
  QVDiffFilter filter;
  // The blank after ".cfg" is part of the pattern, so "user.cfg" does not match but "user.cfg x"
  // does. The brackets are plain characters, not a set of letters.
  filter.AddPatterns("Data/Sound\n.cfg \n[section]\n");
  const struct {
    const char* path;
    bool matches;
  } cases[] = {
      {"Data/Sound/a.wav", true},  {"Data/Sounds.txt", true},   {"Mods/Data/Sound.bak", true},
      {"data/sound/a.wav", false}, {"user.cfg", false},         {"user.cfg x", true},
      {"a/[section]/b", true},     {"Interface/ui.xml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter.Matches(c.path), c.matches) << c.path;
}

TEST(QVDiffFilterTest, LineEndsEmptyLinesAndTheFile) {
  QVDiffFilter unix, windows, empty;
  // The last line has no line end and must still count; the empty line must give no pattern, since
  // an empty text is a substring of every path.
  unix.AddPatterns("a/\nb c\n\nlast");
  windows.AddPatterns("a/\r\nb c\r\n\r\nlast");
  empty.AddPatterns("\n\n\r\n");
  EXPECT_EQ(unix.Patterns(), (std::vector<std::string>{"a/", "b c", "last"}));
  EXPECT_EQ(windows.Patterns(), unix.Patterns());
  EXPECT_TRUE(empty.Patterns().empty());

  standin::TempFolder folder("difffilter");
  test::LogCapture log;
  QVDiffFilter fromFile;
  const std::string path = folder.Path() + "/filter.txt";
  // Binary mode writes "\r\n" as it stands on every platform, so the reader itself has to drop the
  // "\r".
  std::ofstream(path, std::ios::binary) << "Config/user/\r\n";
  EXPECT_EQ(fromFile.LoadFromFile(path), QVDiffFilter::LoadResult::kLoaded);
  EXPECT_EQ(fromFile.Patterns(), std::vector<std::string>{"Config/user/"});

  const std::string missing = folder.Path() + "/missing.txt";
  // A failed load must keep the pattern loaded before, which the size checks after this call and
  // after the next one confirm.
  EXPECT_EQ(fromFile.LoadFromFile(missing), QVDiffFilter::LoadResult::kMissing);
  EXPECT_EQ(log.Count(LogLevel::kError, "[QVDiffFilter LoadFromFile] Invalid filter file path: " + missing), 1u);
  EXPECT_EQ(fromFile.Patterns().size(), 1u);

  const std::string large = folder.Path() + "/large.txt";
  // One byte over the limit is the smallest file that must be refused.
  std::ofstream(large, std::ios::binary) << std::string(kMaxFilterFileSize + 1, 'x');
  EXPECT_EQ(fromFile.LoadFromFile(large), QVDiffFilter::LoadResult::kTooLarge);
  EXPECT_EQ(fromFile.Patterns().size(), 1u);
}

}  // namespace
}  // namespace Quovera
