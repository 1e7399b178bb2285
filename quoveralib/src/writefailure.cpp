/*
 * Builds error texts for failed writes and checks a folder's free space against a needed size.
 */
#include "quoveralib/writefailure.h"

#include <filesystem>

namespace Quovera {

std::string WriteFailureText(const std::string& folder, uint64_t bytes, const std::error_code& error) {
  return "Cannot write " + std::to_string(bytes) + " bytes into " + folder + ": " + error.message();
}

std::string DiskFullText(const std::string& folder, uint64_t bytes) {
  std::error_code error;
  const std::filesystem::space_info space = std::filesystem::space(folder, error);
  // Empty when the space cannot be read or suffices: 100 bytes needed with 100 available gives no
  // text.
  if (error || space.available >= bytes) return {};
  return WriteFailureText(folder, bytes, std::make_error_code(std::errc::no_space_on_device));
}

// A path without a slash comes back unchanged.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace Quovera
