/*
 * Builds the texts for failed local writes and looks for the cause when a library reports none.
 * DiskFullText compares the free space with the size to be written, and PermissionDeniedTextFor
 * tries to open the file itself. Both return an empty text when their cause does not apply, so a
 * caller can ask one after the other.
 */
#include "writefailure.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "quoveralib/pathrules.h"

namespace Quovera {

std::string WriteFailureText(const std::string& folder, uint64_t bytes, const std::error_code& error) {
  return "Cannot write " + std::to_string(bytes) + " bytes into " + folder + ": " + error.message();
}

std::string DiskFullText(const std::string& folder, uint64_t bytes) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  // A failed query gives no text either. Exactly enough room counts as room: 1000 bytes free for
  // 1000 bytes is empty, 999 free is a full disk.
  if (error || space.available >= bytes) return {};
  return WriteFailureText(folder, bytes, std::make_error_code(std::errc::no_space_on_device));
}

bool IsPermissionError(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
         error == std::errc::read_only_file_system;
}

std::string PermissionDeniedText(const std::string& path, const std::error_code& error) {
  return "permission denied: " + path + " (" + error.message() + ")";
}

std::string PermissionDeniedTextFor(const std::string& path) {
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(path, error);
  // Opened for writing without changing it; a missing file is tried as a new one beside it.
  const std::string probe = exists ? path : FolderOf(path) + "/." + UniqueNameSuffix() + ".probe";
  // Cleared before the open, and copied into opened before fclose or remove can change it.
  errno = 0;
  std::FILE* file = std::fopen(probe.c_str(), exists ? "r+b" : "wb");
  const std::error_code opened(file != nullptr ? 0 : errno, std::generic_category());
  if (file != nullptr) {
    std::fclose(file);
    if (!exists) std::filesystem::remove(probe, error);
  }
  return IsPermissionError(opened) ? PermissionDeniedText(exists ? path : FolderOf(path), opened) : std::string();
}

// "/a/b" gives "/a"; a file directly under the root, "/b", gives an empty text.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace Quovera
