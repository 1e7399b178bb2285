// The diff filter of a branch: patterns that keep files out of a switch. A differing
// file whose relative path contains a pattern (a plain, case-sensitive substring) is
// neither downloaded nor installed. The filter only removes differences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Quovera {

// The largest filter file accepted, in bytes.
inline constexpr uint64_t kMaxFilterFileSize = 1024 * 1024;

class QVDiffFilter {
 public:
  enum class LoadResult {
    kLoaded,    // the file's patterns were appended
    kMissing,   // the file cannot be opened: ERROR line, patterns unchanged
    kTooLarge,  // the file is above kMaxFilterFileSize: ERROR line, patterns unchanged
  };

  // Appends the patterns of the file at path: every line that is not empty, exactly as
  // written (one "\r" before each "\n" dropped; the last line needs no line end).
  LoadResult LoadFromFile(const std::string& path);
  // Appends the patterns of a filter file's bytes.
  void AddPatterns(std::string_view text);
  // Whether some pattern occurs in relativePath.
  bool Matches(std::string_view relativePath) const;

  const std::vector<std::string>& Patterns() const { return m_patterns; }

 private:
  std::vector<std::string> m_patterns;
};

}  // namespace Quovera
