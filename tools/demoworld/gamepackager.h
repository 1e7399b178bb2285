// Packs the files of a packed ("Brannox") folder into the game's package the way the
// switch installs them: the folder D's tree goes into D/D0.vfs when D is "Data", else
// D/D1.vfs, stored at the package's root without the "D/" prefix, in a package made with
// the switch's creation parameters (512-byte sectors, zlib by default, the built-in key).
#pragma once

#include <string>
#include <vector>

namespace demoworld {

// The file name of a packed folder's first package: "Data0.vfs" for "Data", "X1.vfs"
// for any other folder X.
std::string FirstPackageName(const std::string& directory);

struct PackedSource {
  std::string path;    // relative to the game folder, beginning with the packed folder
  std::string source;  // the file on disk holding its bytes
};

// Creates gameFolder/directory/FirstPackageName(directory) holding every file of files
// (all below directory). False with a message in error.
bool PackDirectory(const std::string& gameFolder, const std::string& directory, const std::vector<PackedSource>& files,
                   std::string& error);

}  // namespace demoworld
