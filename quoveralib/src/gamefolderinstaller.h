// Puts downloaded files into the game folder so that a failure never leaves a file half
// written: each file is moved (or, across file systems, copied under a temporary name in
// its target folder and then renamed) over the old one in one step. A read-only file or a
// symbolic link at the target is replaced, never written through; missing folders are made.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <system_error>

namespace Quovera {

// Moves source over the file at target. error is set on failure; target then is
// unchanged (a temporary copy is removed again).
void InstallFile(const std::string& source, const std::string& target, std::error_code& error);

struct TreeInstallOptions {
  // Asked before each file (when set); a no stops the install there with operation_canceled.
  std::function<bool()> keepGoing;
  // Relative paths ('/'-separated) left where they are, for a later install.
  std::set<std::string> holdBack;
};

// Installs every file below sourceFolder at the same relative path below gameFolder, in
// path order. Stops at the first error (set in error, and the file's relative path in
// failed when given); the files before it are installed.
void InstallTree(const std::string& sourceFolder, const std::string& gameFolder, std::error_code& error,
                 const TreeInstallOptions& options = {}, std::string* failed = nullptr);

}  // namespace Quovera
