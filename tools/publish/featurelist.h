// The feature list of a branch: one line per file, "<md5> <path>\n", MD5 as 32
// lower-case hexadecimal digits, paths relative with "/" separators, sorted by path
// (byte order). The list does not name itself or the filter file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

struct FeatureEntry {
  std::string path;
  std::string md5;
  uint64_t size = 0;
};

// REQUIRES: entries sorted by path, paths free of line breaks.
std::string FormatFeatureList(const std::vector<FeatureEntry>& entries);

// The paths of a feature list's lines, as the switch reads them: a line is split at its
// first blank, one "\r" before the "\n" is dropped, lines without a blank are skipped.
std::vector<std::string> FeatureListPaths(std::string_view text);

// The filter file: one pattern per line, each ending with "\n".
std::string FormatFilterFile(const std::vector<std::string>& patterns);

// Patterns of a filter file as the switch reads them: one "\r" before each "\n" dropped,
// empty lines skipped, everything else kept as written.
std::vector<std::string> ParseFilterPatterns(std::string_view text);

}  // namespace publish
