/*
 * Writes the files of one packed folder into a single new package. The package is created and
 * mounted in one step, then each source is read whole, created inside and filled, and the unmount
 * at the end saves the result. The first failure stops the work with a message in error.
 */
#include "gamepackager.h"

#include <cstdint>
#include <filesystem>

#include "filetext.h"
#include "kyrrelsession.h"

namespace demoworld {
namespace fs = std::filesystem;

// "Data" gives "Data0.vfs", while "Movies" would give "Movies1.vfs".
std::string FirstPackageName(const std::string& directory) {
  return directory + (directory == "Data" ? "0" : "1") + ".vfs";
}

bool PackDirectory(const std::string& gameFolder, const std::string& directory, const std::vector<PackedSource>& files,
                   std::string& error) {
  const fs::path folder = fs::path(gameFolder) / directory;
  std::error_code code;
  fs::create_directories(folder, code);
  if (code) {
    error = "cannot create " + folder.string() + ": " + code.message();
    return false;
  }
  const std::string package = (folder / FirstPackageName(directory)).string();
  KyrrelSession vfs;
  if (!vfs) {
    error = "the package library cannot make an instance";
    return false;
  }
  VFS_CREATE_INFO info{};
  info.sectorSize = 512;
  info.dataStartOffset = 0;
  info.defaultRWFilterID = RWFILTER_ID_ZLIB;
  info.keySize = 0;
  const uint32_t root = vfs->CreateVFSFile(package.c_str(), &info, "\\root");
  if (root == VFS_INVALID_HANDLE_VALUE) {
    error = vfs.Failure("creating " + package);
    return false;
  }
  // The slash keeps "Database/x" from passing as a file of "Data".
  const std::string prefix = directory + "/";
  std::string bytes;
  for (const PackedSource& file : files) {
    if (file.path.compare(0, prefix.size(), prefix) != 0) {
      error = file.path + " does not lie in " + directory;
      return false;
    }
    // "Data/Models/x.mdl" goes in as "Models/x.mdl", since the package already stands for its
    // folder.
    const std::string inner = MountPath(file.path.substr(prefix.size()));
    if (!publish::ReadWholeFile(file.source, bytes)) {
      error = "cannot read " + file.source;
      return false;
    }
    // FillFile is given a 32-bit size, so a larger file would be cut short by the cast below.
    if (bytes.size() > UINT32_MAX) {
      error = file.path + " is too large for a package file";
      return false;
    }
    if (!vfs->CreateFile(root, inner.c_str(), false, 0, 0)) {
      error = vfs.Failure("creating " + file.path + " in " + package);
      return false;
    }
    // An empty file is complete once created and has nothing to fill.
    if (!bytes.empty() && !vfs->FillFile(root, inner.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      error = vfs.Failure("writing " + file.path + " into " + package);
      return false;
    }
  }
  // Unmounted here explicitly so that a failure to save is reported.
  if (!vfs->Unmount(root)) {
    error = vfs.Failure("saving " + package);
    return false;
  }
  return true;
}

}  // namespace demoworld
