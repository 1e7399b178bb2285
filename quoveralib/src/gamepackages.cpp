#include "gamepackages.h"

#include <filesystem>
#include <map>
#include <optional>

namespace Quovera {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstDirectory = "Data";  // its packages count from 0, the others from 1

// folder/prefix + number + ".vfs", the number counted up from first while that name is taken.
std::string FreePackageName(const fs::path& folder, const std::string& prefix, uint64_t first) {
  for (uint64_t number = first;; ++number) {
    const fs::path candidate = folder / (prefix + std::to_string(number) + ".vfs");
    std::error_code error;
    if (!fs::exists(fs::symlink_status(candidate, error))) return candidate.string();
  }
}

}  // namespace

std::string TargetPackage(const std::string& gamePath, const std::string& directory) {
  const fs::path folder = gamePath + "/" + directory;
  if (!fs::exists(folder)) fs::create_directory(folder);

  // Entries by name, so that "the first among equals" does not depend on the system's
  // listing order.
  std::map<std::string, fs::directory_entry> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    entries.emplace(entry.path().filename().string(), entry);
  }
  std::optional<std::pair<uint64_t, std::string>> smallest;
  for (const auto& [name, entry] : entries) {
    if (entry.path().extension() != ".vfs" || !entry.is_regular_file()) continue;
    const uint64_t size = entry.file_size();
    if (!smallest || size < smallest->first) smallest = {size, entry.path().string()};
  }
  const bool first = directory == kFirstDirectory;
  if (!smallest) return FreePackageName(folder, directory, first ? 0 : 1);
  if (smallest->first >= kFullPackageSize) {
    return FreePackageName(folder, directory, first ? entries.size() : entries.size() + 1);
  }
  return smallest->second;
}

}  // namespace Quovera
