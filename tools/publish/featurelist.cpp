/*
 * Turns the feature list and the filter file into text and back. Both readers go through
 * ForEachLine, which settles line ends in one place, and then pick what they keep from a line; the
 * writers join entries in the order given, so sorting is the caller's job.
 */
#include "featurelist.h"

namespace publish {
namespace {

// Calls line(text) for each line: the "\n" removed, and one "\r" before it.
template <typename Visit>
void ForEachLine(std::string_view text, Visit line) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool terminated = end != std::string_view::npos;
    if (!terminated) end = text.size();
    std::string_view part = text.substr(start, end - start);
    // A "\r" belongs to the line end only when a "\n" follows: "a\r\nb\r" yields "a" and "b\r".
    if (terminated && !part.empty() && part.back() == '\r') part.remove_suffix(1);
    line(part);
    start = end + 1;
  }
}

}  // namespace

std::string FormatFeatureList(const std::vector<FeatureEntry>& entries) {
  std::string text;
  for (const FeatureEntry& entry : entries) {
    text += entry.md5;
    text += ' ';
    text += entry.path;
    text += '\n';
  }
  return text;
}

std::vector<std::string> FeatureListPaths(std::string_view text) {
  std::vector<std::string> paths;
  ForEachLine(text, [&](std::string_view line) {
    // Only the first blank separates, so "<md5> My Maps/a.txt" keeps the blank inside its path.
    const size_t blank = line.find(' ');
    if (blank != std::string_view::npos) paths.emplace_back(line.substr(blank + 1));
  });
  return paths;
}

std::string FormatFilterFile(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& pattern : patterns) text += pattern + "\n";
  return text;
}

std::vector<std::string> ParseFilterPatterns(std::string_view text) {
  std::vector<std::string> patterns;
  ForEachLine(text, [&](std::string_view line) {
    if (!line.empty()) patterns.emplace_back(line);
  });
  return patterns;
}

}  // namespace publish
