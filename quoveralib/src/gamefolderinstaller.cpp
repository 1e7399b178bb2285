#include "gamefolderinstaller.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <vector>

#include "port/file.h"
#include "quoveralib/pathrules.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// A name for a temporary copy beside target that no game file has.
fs::path TemporaryName(const fs::path& target) {
  return target.parent_path() / ("." + target.filename().string() + "." + UniqueNameSuffix() + ".tmpswitch");
}

// Renames through the platform's file calls (which tests can make fail); the error is the
// system's.
std::error_code Rename(const std::string& from, const std::string& to) {
  errno = 0;
  if (port::RenameFile(from.c_str(), to.c_str())) return {};
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

// InstallFile once the target's folder exists. A folder at the target fails the rename
// (EISDIR), so it needs no look of its own.
void MoveOver(const std::string& source, const fs::path& to, std::error_code& error) {
  error = Rename(source, to.string());
  if (error != std::errc::cross_device_link) return;
  // Another file system below the game folder: copy beside the target, then rename.
  const fs::path temporary = TemporaryName(to);
  fs::copy_file(source, temporary, fs::copy_options::overwrite_existing, error);
  if (!error) error = Rename(temporary.string(), to.string());
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
}

}  // namespace

void InstallFile(const std::string& source, const std::string& target, std::error_code& error) {
  error.clear();
  const fs::path to(target);
  fs::create_directories(to.parent_path(), error);
  if (!error) MoveOver(source, to, error);
}

void InstallTree(const std::string& sourceFolder, const std::string& gameFolder, std::error_code& error,
                 const TreeInstallOptions& options, std::string* failed) {
  error.clear();
  std::vector<fs::path> files;
  for (fs::recursive_directory_iterator it(sourceFolder, error), end; !error && it != end; it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    fs::path file = it->path().lexically_relative(sourceFolder);
    if (options.holdBack.count(file.generic_string()) == 0) files.push_back(std::move(file));
  }
  if (error) return;
  std::sort(files.begin(), files.end());
  // Most files share their folder with others: each folder is made (or found) once.
  std::set<fs::path> folders;
  for (const fs::path& file : files) {
    if (options.keepGoing && !options.keepGoing()) {
      error = std::make_error_code(std::errc::operation_canceled);
      return;
    }
    const fs::path to = fs::path(gameFolder) / file;
    if (folders.insert(to.parent_path()).second) fs::create_directories(to.parent_path(), error);
    if (!error) MoveOver((fs::path(sourceFolder) / file).string(), to, error);
    if (error) {
      if (failed != nullptr) *failed = file.generic_string();
      return;
    }
  }
}

}  // namespace Quovera
