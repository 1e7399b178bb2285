/*
 * Collects filter patterns and tests paths against them by plain substring search. LoadFromFile
 * passes the text to AddPatterns only after its size checks, so a refused file leaves the list as
 * it was. Patterns add up over several calls, and without a pattern no path matches.
 */
#include "qvdifffilter.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "quoveralib/qvlog.h"

namespace Quovera {

QVDiffFilter::LoadResult QVDiffFilter::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  if (!in || error) {
    QVLog::Instance().Error("[QVDiffFilter LoadFromFile] Invalid filter file path: " + path);
    return LoadResult::kMissing;
  }
  if (size > kMaxFilterFileSize) {
    QVLog::Instance().Error("[QVDiffFilter LoadFromFile] Filter file larger than " +
                            std::to_string(kMaxFilterFileSize) + " bytes: " + path);
    return LoadResult::kTooLarge;
  }
  std::string text;
  text.reserve(static_cast<size_t>(size));
  // Bounded also when the file grows after its size was read.
  std::istreambuf_iterator<char> it(in), end;
  // Stops one byte past the limit: 1048577 bytes are enough to show that the file is too large.
  for (; it != end && text.size() <= kMaxFilterFileSize; ++it) text.push_back(*it);
  if (text.size() > kMaxFilterFileSize) {
    QVLog::Instance().Error("[QVDiffFilter LoadFromFile] Filter file larger than " +
                            std::to_string(kMaxFilterFileSize) + " bytes: " + path);
    return LoadResult::kTooLarge;
  }
  AddPatterns(text);
  return LoadResult::kLoaded;
}

void QVDiffFilter::AddPatterns(std::string_view text) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // An empty pattern would be found in every path and so filter everything. The text "a\r\n\nb"
    // gives the two patterns "a" and "b".
    if (!line.empty()) m_patterns.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool QVDiffFilter::Matches(std::string_view relativePath) const {
  for (const std::string& pattern : m_patterns) {
    if (relativePath.find(pattern) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace Quovera
