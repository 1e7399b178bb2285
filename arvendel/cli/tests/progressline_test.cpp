#include "progressline.h"

#include <gtest/gtest.h>

namespace Arvendel::Cli {
namespace {

TEST(ProgressLineTest, BytesAndDurations) {
  const struct {
    double bytes;
    const char* text;
  } sizes[] = {{0, "0 B"}, {999, "999 B"}, {1234, "1.2 kB"}, {57.3e6, "57.3 MB"}, {2.5e12, "2.5 TB"}, {3e15, "3000.0 TB"}};
  for (const auto& c : sizes) EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
  const struct {
    double seconds;
    const char* text;
  } durations[] = {{-3, "0:00"}, {0.4, "0:00"}, {75, "1:15"}, {3599.6, "1:00:00"}, {3725, "1:02:05"}};
  for (const auto& c : durations) EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(ProgressLineTest, RateAndEtaOnlyOnceTheyCanBeTold) {
  EXPECT_EQ(FormatProgressLine("下载", 20, std::nullopt), "下载 20%");
  // Nothing received yet, or too early for a rate.
  EXPECT_EQ(FormatProgressLine("下载", 20, DownloadFigures{10, 0, 0, 0, 2}), "下载 20%  files 0/10, 0 failed  0 B");
  EXPECT_EQ(FormatProgressLine("下载", 20, DownloadFigures{10, 1, 0, 5000, 0.2}), "下载 20%  files 1/10, 0 failed  5.0 kB");
  // A quarter finished (failures count as finished) in 2 s: 6 s left.
  EXPECT_EQ(FormatProgressLine("下载", 40, DownloadFigures{8, 1, 1, 4000000, 2}),
            "下载 40%  files 1/8, 1 failed  4.0 MB  2.0 MB/s  ETA 0:06");
  // All finished (a retried file counts twice): no ETA, the count never passes the total.
  EXPECT_EQ(FormatProgressLine("下载", 80, DownloadFigures{2, 3, 1, 2000, 1}), "下载 80%  files 2/2, 1 failed  2.0 kB  2.0 kB/s");
}

}  // namespace
}  // namespace Arvendel::Cli
