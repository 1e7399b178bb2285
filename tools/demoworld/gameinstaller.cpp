/*
 * Splits a branch's files into plain copies and one packing job per packed folder, then runs them
 * all in one parallel loop. The jobs share only the error text, which a mutex guards. The
 * launcher's permissions are set last, once its file is in place.
 */
#include "gameinstaller.h"

#include <tbb/parallel_for.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "gamepackager.h"

namespace demoworld {

namespace fs = std::filesystem;

// error must be empty on entry, as any text in it after the loop means failure. A failed install
// leaves behind what the other jobs wrote.
bool InstallBranch(const World& world, const WorldBranch& branch, const std::string& gameFolder, std::string& error) {
  std::error_code code;
  if (fs::exists(gameFolder, code) && !fs::is_empty(gameFolder, code)) {
    error = "the game folder " + gameFolder + " is not empty";
    return false;
  }
  const fs::path game = gameFolder;
  // Joined as plain text, so settings.path has to end with a slash.
  const std::string objects = world.BucketFolder() + branch.settings.path;
  std::map<std::string, std::vector<PackedSource>> packed;
  std::vector<std::string> plain = {branch.settings.featureFile, branch.settings.filterFile};
  for (const WorldFile& file : branch.files) {
    if (file.packedDirectory.empty()) {
      plain.push_back(file.path);
    } else {
      packed[file.packedDirectory].push_back({file.path, objects + file.path});
    }
  }

  // Plain files and packed folders as separate pieces of work, in parallel.
  std::vector<std::pair<std::string, std::vector<PackedSource>>> folders(packed.begin(), packed.end());
  std::mutex errorMutex;
  // Folders take the first indexes: with 3 folders and 100 plain files, 0 to 2 pack and 3 to 102
  // copy plain[i - 3].
  tbb::parallel_for(size_t{0}, plain.size() + folders.size(), [&](size_t i) {
    std::string message;
    if (i < folders.size()) {
      if (PackDirectory(gameFolder, folders[i].first, folders[i].second, message)) return;
    } else {
      const std::string& path = plain[i - folders.size()];
      std::error_code failure;
      fs::create_directories((game / path).parent_path(), failure);
      // Without an overwrite option this fails if the target exists, so a path listed twice
      // becomes an error.
      if (!failure) fs::copy_file(objects + path, game / path, failure);
      if (!failure) return;
      message = "cannot install " + path + ": " + failure.message();
    }
    std::lock_guard<std::mutex> lock(errorMutex);
    // Keeps the first message to arrive; later failures are dropped.
    if (error.empty()) error = message;
  });
  if (!error.empty()) return false;
  if (branch.Find(world.launcher) != nullptr) {
    fs::permissions(game / world.launcher, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, code);
    if (code) {
      error = "cannot make the launcher executable: " + code.message();
      return false;
    }
  }
  return true;
}

}  // namespace demoworld
