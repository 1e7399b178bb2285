/*
 * Turns raw progress numbers into the text of one progress line. FormatProgressLine starts with
 * status and percentage and stops there without figures; otherwise it adds counts, then rate, then
 * time left, each later part needing more data than the one before.
 */
#include "progressline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace Arvendel::Cli {

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  size_t unit = 0;
  // Stops at the last unit, so 5e15 gives "5000.0 TB" rather than running past the table.
  while (bytes >= 1000 && unit + 1 < std::size(kUnits)) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

std::string FormatDuration(double seconds) {
  // Rounds before splitting, so 59.6 gives "1:00" and not "0:60"; negative input becomes 0.
  const auto total = static_cast<long long>(std::max(0.0, std::round(seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  }
  return text;
}

std::string FormatProgressLine(const std::string& status, int percent, const std::optional<DownloadFigures>& figures) {
  std::string line = status + " " + std::to_string(percent) + "%";
  if (!figures) return line;
  // Capped because retried files can push the sum past the total, and total - finished below is
  // unsigned.
  const size_t finished = std::min(figures->done + figures->failed, figures->total);
  line += "  files " + std::to_string(std::min(figures->done, figures->total)) + "/" + std::to_string(figures->total) +
          ", " + std::to_string(figures->failed) + " failed  " + FormatBytes(static_cast<double>(figures->bytes));
  if (figures->seconds > 0.5 && figures->bytes > 0) {
    line += "  " + FormatBytes(static_cast<double>(figures->bytes) / figures->seconds) + "/s";
    if (finished > 0 && finished < figures->total) {
      // Average time per finished file times the files left: 4 of 12 in 10 s gives 10 / 4 * 8 = 20
      // s.
      const double left = figures->seconds / static_cast<double>(finished) * static_cast<double>(figures->total - finished);
      line += "  ETA " + FormatDuration(left);
    }
  }
  return line;
}

}  // namespace Arvendel::Cli
