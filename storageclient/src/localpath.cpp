/*
 * Converts UTF-8 paths and makes the folders a download needs. MakeDirectories climbs from the
 * file's folder until one exists or can be created, then makes the remembered ones on the way
 * down.
 */
#include "localpath.h"

#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "port/text.h"

namespace Nimbra::HttpClient {
namespace {

bool CreateFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  if (!error) return true;
  return error == std::errc::file_exists;
}

}  // namespace

std::filesystem::path ToFileSystemPath(const std::string& path) {
  std::optional<std::u16string> wide = port::Utf8ToUtf16(path);
  if (!wide) throw std::runtime_error("[Nimbra]Convert multi-byte charset string to unicode failed!");
  return std::filesystem::path(*wide);
}

bool MakeDirectories(const std::string& path) {
  std::filesystem::path folder = ToFileSystemPath(path).parent_path();
  std::vector<std::filesystem::path> missing;
  for (;;) {
    // A relative path whose top folder is missing ends at the current directory.
    if (folder.empty()) break;
    // For a/b/c.txt with neither folder present, a/b fails and is remembered, a is created, and
    // the loop below makes a/b.
    if (CreateFolder(folder)) break;
    std::filesystem::path parent = folder.parent_path();
    // The parent of a root is the root itself; without this test the climb would not end.
    if (parent == folder) return false;  // reached the root without success
    missing.push_back(folder);
    folder = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!CreateFolder(*it)) return false;
  }
  return true;
}

}  // namespace Nimbra::HttpClient
