#include "readonlyclearing.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "port/process.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// Gives the owner write permission on entry when it is a real file or folder without it.
// False when that failed; isFolder tells whether it is a real folder (not a link).
bool MakeWritable(const fs::path& entry, size_t& changed, bool& isFolder) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(entry, error);
  isFolder = !error && fs::is_directory(status);
  if (error || (!fs::is_regular_file(status) && !isFolder)) return true;
  if ((status.permissions() & fs::perms::owner_write) != fs::perms::none) return true;
  fs::permissions(entry, fs::perms::owner_write, fs::perm_options::add, error);
  if (error) return false;
  ++changed;
  return true;
}

}  // namespace

uint32_t ClearReadOnlyOfTargets(const std::string& gameFolder, const std::vector<std::string>& relativePaths,
                                size_t& changed) {
  changed = 0;
  std::error_code error;
  const fs::path game(gameFolder);
  if (!fs::is_directory(fs::symlink_status(game, error))) return port::kClearReadOnlyPathNotFound;
  bool ok = true;
  std::set<fs::path> realFolders;  // looked at already: real folders
  bool isFolder = false;
  ok = MakeWritable(game, changed, isFolder);
  for (const std::string& relative : relativePaths) {
    const fs::path path = fs::path(relative).lexically_normal();
    fs::path entry = game;
    for (auto part = path.begin(); part != path.end(); ++part) {
      entry /= *part;
      if (std::next(part) == path.end()) {
        ok = MakeWritable(entry, changed, isFolder) && ok;
      } else if (realFolders.count(entry) == 0) {
        // Below a link or a file nothing is changed: it is not the game folder's own.
        ok = MakeWritable(entry, changed, isFolder) && ok;
        if (!isFolder) break;
        realFolders.insert(entry);
      }
    }
  }
  return ok ? port::kClearReadOnlyDone : port::kClearReadOnlyAccessDenied;
}

}  // namespace Quovera
