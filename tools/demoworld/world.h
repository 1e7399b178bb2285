// A generated world as its users see it: the bucket with two published branches, the
// game folder with branch A installed, and what each branch holds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "branchsettings.h"
#include "worldoptions.h"

namespace demoworld {

struct WorldFile {
  std::string path;  // relative, "/" separators
  std::string md5;   // lower-case hexadecimal
  uint64_t size = 0;
  std::string packedDirectory;  // the "Brannox" folder whose packages hold it; empty for a plain file
  bool large = false;           // listed in LargeFiles
};

struct WorldBranch {
  std::string id;
  std::string nameKey;
  std::string name;                          // display name (Localization text)
  std::string versionMapValue;               // the major version or directory-server host that tells it
  std::array<uint16_t, 4> productVersion{};  // of its game executable
  std::vector<std::string> dirServerHosts;   // host attributes of its directory-server file
  publish::BranchSettings settings;          // ConfigFile, Path, lists, packer table, filter
  std::string featureListMd5;
  std::string filterFileMd5;
  std::vector<WorldFile> files;  // sorted by path

  // The file at path, or null.
  const WorldFile* Find(const std::string& path) const;
  // The folders listed under "Brannox".
  std::vector<std::string> PackedDirectories() const;
  // "3.2.0.118"
  std::string VersionText() const;
};

struct World {
  std::string folder;  // the output folder
  std::string preset;
  uint64_t seed = 0;
  Detection detection = Detection::kMajorVersion;
  std::string bucketName;
  std::string region;
  std::string appId;
  std::string domainSuffix;
  std::string secretId;   // also in the stand-in's keys file
  std::string secretKey;  // only in the keys file and the static configuration; never printed
  std::string gameName;   // the game executable, relative to the game folder
  std::string versionXml;
  std::string launcher;        // "Brolt/Client.exe"
  std::string launcherRecord;  // the file the launcher appends a line to when started
  WorldBranch a;               // installed in the game folder
  WorldBranch b;               // the branch to switch to

  std::string BucketFolder() const { return folder + "/bucket"; }
  std::string GameFolder() const { return folder + "/game"; }
  // "<id> <secret>" for storage_standin --keys.
  std::string KeysFile() const { return folder + "/standin-keys.txt"; }
  std::string ManifestFile() const { return folder + "/world.yaml"; }
  // The branch with that id, or null.
  const WorldBranch* FindBranch(const std::string& id) const;
};

}  // namespace demoworld
