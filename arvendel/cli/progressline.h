// The terminal's progress line of a switch: the window's status text and percentage,
// and while files download their count, the bytes received, the rate and the time left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace Arvendel::Cli {

struct DownloadFigures {
  size_t total = 0;
  size_t done = 0;    // downloads that arrived (a retried file may count twice)
  size_t failed = 0;  // downloads that failed
  int64_t bytes = 0;
  double seconds = 0;  // since the download stage began
};

// "<status> <percent>%", then with figures "  files D/T, F failed  12.3 MB  4.5 MB/s  ETA 0:42"
// (rate and ETA once they can be told).
std::string FormatProgressLine(const std::string& status, int percent, const std::optional<DownloadFigures>& figures);

// 1234 -> "1.2 kB", 0 -> "0 B" (powers of 1000).
std::string FormatBytes(double bytes);
// 75 -> "1:15", 3725 -> "1:02:05".
std::string FormatDuration(double seconds);

}  // namespace Arvendel::Cli
