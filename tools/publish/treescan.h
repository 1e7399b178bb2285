// The files of a branch's tree on disk.
#pragma once

#include <string>
#include <vector>

namespace publish {

struct TreeFile {
  std::string path;    // relative to the tree, "/" separators
  std::string source;  // the file on disk
};

// Lists every regular file below root, sorted by path; empty folders are left out.
// Symbolic links and special files are refused (a link could publish something from
// outside the tree): false with a message naming the entry in error.
bool ScanTree(const std::string& root, std::vector<TreeFile>& files, std::string& error);

}  // namespace publish
