// Listing the entries of a folder, in the manner of FindFirstFile/FindNextFile: the
// entries "." and ".." come first, then the others in a stable order (ASCII letters
// folded, then byte order), each with its size and attribute bits.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace port {

struct DirectoryEntry {
  std::string name;
  uint64_t size = 0;        // 0 for a folder
  uint32_t attributes = 0;  // as port::GetAttributes reports them
};

class DirectorySearch {
 public:
  // Starts listing the folder at path; null when it cannot be read.
  static std::unique_ptr<DirectorySearch> Open(const char* path);

  // Fills the next entry; false at the end. An entry that vanished since the folder was
  // read is skipped.
  bool Next(DirectoryEntry& entry);

 private:
  DirectorySearch(std::string folder, std::vector<std::string> names);

  std::string folder_;
  std::vector<std::string> names_;
  size_t next_ = 0;
};

}  // namespace port
