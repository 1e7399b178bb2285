#include "quoveralib/writefailure.h"

namespace Quovera {

std::string WriteFailureText(const std::string& folder, uint64_t bytes, const std::error_code& error) {
  return "Cannot write " + std::to_string(bytes) + " bytes into " + folder + ": " + error.message();
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

}  // namespace Quovera
