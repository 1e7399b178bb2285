// Making the static-configuration package "QVC" that the program reads at start-up.
#pragma once

#include <string>

namespace Quovera {

// Writes yamlText as the entry "QVC" of a new package at packagePath (replacing a file
// that is there only once the new package is complete), readable and writable by its
// owner only (it holds the secret key), through a bridge that loads libKyrrel.so from
// libraryFolder. Relative paths are taken from the working directory. False with the
// reason in error; the bridge's own lines go to the log.
bool MakeStaticConfigPackage(const std::string& libraryFolder, const std::string& packagePath,
                             const std::string& yamlText, std::string& error);

}  // namespace Quovera
