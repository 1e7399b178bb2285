/*
 * Walks a folder recursively and turns it into a list of relative paths with their places on disk.
 * The walk reports errors through one error code, which ends the loop and is examined after it. An
 * entry that is neither folder nor regular file stops the scan at once, so a caller may use the
 * list only when the result is true.
 */
#include "treescan.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "branchsettings.h"

namespace publish {

namespace fs = std::filesystem;

bool ScanTree(const std::string& root, std::vector<TreeFile>& files, std::string& error) {
  files.clear();
  std::error_code code;
  if (!fs::is_directory(root, code)) {
    error = "the tree " + root + " is not a folder";
    return false;
  }
  fs::recursive_directory_iterator it(root, fs::directory_options::none, code);
  for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    const fs::directory_entry& entry = *it;
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Looks at the entry without following it. A link to a folder is therefore no folder here and
    // is refused instead of skipped.
    const fs::file_status status = entry.symlink_status(code);
    if (code) break;
    if (fs::is_directory(status)) continue;
    if (fs::is_symlink(status)) {
      error = "tree entry " + Quoted(relative) + " is a symbolic link; publish the file itself";
      return false;
    }
    if (!fs::is_regular_file(status)) {
      error = "tree entry " + Quoted(relative) + " is not a regular file";
      return false;
    }
    files.push_back({relative, entry.path().string()});
  }
  if (code) {
    error = "cannot list the tree " + root + ": " + code.message();
    return false;
  }
  // Directory order is unspecified; sorting by bytes makes the result repeatable.
  std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  return true;
}

}  // namespace publish
