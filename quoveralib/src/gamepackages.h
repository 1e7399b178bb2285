// Which game package of a packed directory receives new files.
#pragma once

#include <cstdint>
#include <string>

namespace Quovera {

// A package that has reached this size gets no more files; a new one is started.
inline constexpr uint64_t kFullPackageSize = 1073741824;

// The package of gamePath + "/" + directory (the folder is made when missing) that new
// files go into: the smallest ".vfs" file there (the first by name among equals) while it
// is below kFullPackageSize; otherwise a new name, directory + N + ".vfs" for "Data" and
// directory + (N + 1) + ".vfs" for any other directory, N being the number of entries in
// the folder, counted further up to the first name that is free. With no package yet:
// "Data0.vfs", or directory + "1.vfs". A new package does not exist yet.
// Throws std::filesystem::filesystem_error when the folder cannot be made or read.
std::string TargetPackage(const std::string& gamePath, const std::string& directory);

}  // namespace Quovera
