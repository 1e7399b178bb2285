/*
 * Answers lookups on a generated or loaded world: a file by path, the packed folders, the version
 * text and a branch by id.
 */
#include "world.h"

#include <algorithm>

namespace demoworld {

const WorldFile* WorldBranch::Find(const std::string& path) const {
  // The binary search needs files sorted by path. It stops at the first path not less than the
  // key, which may be a different file, hence the equality test below.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const WorldFile& file, const std::string& key) { return file.path < key; });
  return it != files.end() && it->path == path ? &*it : nullptr;
}

std::vector<std::string> WorldBranch::PackedDirectories() const {
  const auto it = settings.packer.find(std::string(publish::kPackerBrannox));
  // A packer table without this kind means that nothing is packed.
  return it == settings.packer.end() ? std::vector<std::string>{} : it->second;
}

std::string WorldBranch::VersionText() const {
  return std::to_string(productVersion[0]) + "." + std::to_string(productVersion[1]) + "." +
         std::to_string(productVersion[2]) + "." + std::to_string(productVersion[3]);
}

const WorldBranch* World::FindBranch(const std::string& id) const {
  if (a.id == id) return &a;
  if (b.id == id) return &b;
  return nullptr;
}

}  // namespace demoworld
