/*
 * Works out from a world's branches the file map, packed folders and ignored paths that a game
 * folder is later compared with. A fresh install is one branch's files plus its two list files. A
 * switch starts from that state for the old branch and lays the new branch's entries over it.
 * Later writes to the map replace earlier ones, so the order of the steps decides which digest is
 * expected.
 */
#include "expectedgame.h"

#include "fixedfiles.h"

#include <algorithm>
#include <cctype>

namespace demoworld {
namespace {

// Hexadecimal digits match in either case, so "aB" equals "Ab". The size test comes first because
// std::equal reads as many characters from b as a has.
bool SameDigest(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// A pattern is a plain substring found anywhere in the path, not a wildcard or a prefix; an empty
// pattern would match every path.
bool Filtered(const WorldBranch& branch, const std::string& path) {
  for (const std::string& pattern : branch.settings.filterPatterns) {
    if (path.find(pattern) != std::string::npos) return true;
  }
  return false;
}

void PutLists(const WorldBranch& branch, ExpectedGame& game) {
  game.files[branch.settings.featureFile] = {branch.featureListMd5, ""};
  game.files[branch.settings.filterFile] = {branch.filterFileMd5, ""};
}

}  // namespace

ExpectedGame InstalledState(const World& world, const WorldBranch& branch) {
  ExpectedGame game;
  for (const std::string& directory : branch.PackedDirectories()) game.packedDirectories.insert(directory);
  for (const WorldFile& file : branch.files) game.files[file.path] = {file.md5, file.packedDirectory};
  PutLists(branch, game);
  game.ignored.insert(world.launcherRecord);
  // The hidden file whose lock a switch holds on the game folder: it stays, empty.
  game.ignored.insert(std::string(kSwitchLockFile));
  return game;
}

ExpectedGame SwitchedState(const World& world, const WorldBranch& from, const WorldBranch& to) {
  ExpectedGame game = InstalledState(world, from);
  for (const std::string& directory : to.PackedDirectories()) game.packedDirectories.insert(directory);
  for (const WorldFile& file : to.files) {
    const WorldFile* installed = from.Find(file.path);
    // An equal digest keeps from's whole entry, including the packed folder it was recorded in.
    if (installed != nullptr && SameDigest(installed->md5, file.md5)) continue;
    if (Filtered(to, file.path)) continue;
    game.files[file.path] = {file.md5, file.packedDirectory};
  }
  // Runs after the filtered loop, so a version file gets to's digest even when a filter pattern
  // matches its name.
  for (const std::string& name : to.settings.versionFiles) {
    if (const WorldFile* file = to.Find(name)) game.files[name] = {file->md5, file->packedDirectory};
  }
  // A list under another name stays behind as from left it.
  PutLists(to, game);
  return game;
}

}  // namespace demoworld
