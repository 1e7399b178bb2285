/*
 * Lists a folder in a fixed order that ignores ASCII case. Open reads all names at once and sorts
 * them, so later additions to the folder do not appear; Next then looks up size and attributes one
 * entry at a time, when asked.
 */
#include "port/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "port/file.h"

namespace port {
namespace {

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NameLess(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes of UTF-8 sequences (0x80 and up) sort after ASCII.
    const auto x = static_cast<unsigned char>(FoldAscii(a[i]));
    const auto y = static_cast<unsigned char>(FoldAscii(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Names equal but for case still need a fixed order: "README" comes before "readme".
  return a < b;
}

}  // namespace

DirectorySearch::DirectorySearch(std::string folder, std::vector<std::string> names)
    : folder_(std::move(folder)), names_(std::move(names)) {}

std::unique_ptr<DirectorySearch> DirectorySearch::Open(const char* path) {
  const std::string native = NativePath(path);
  if (native.empty()) return nullptr;
  DIR* dir = opendir(native.c_str());
  if (dir == nullptr) return nullptr;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end(), NameLess);
  // Added after sorting, since a name such as "!a" would otherwise come before ".".
  names.insert(names.begin(), {".", ".."});
  return std::unique_ptr<DirectorySearch>(new DirectorySearch(native, std::move(names)));
}

bool DirectorySearch::Next(DirectoryEntry& entry) {
  while (next_ < names_.size()) {
    const std::string& name = names_[next_++];
    const std::string full = folder_ + "/" + name;
    struct stat st {};
    // An entry removed since Open, or a link whose target is gone, is passed over.
    if (stat(full.c_str(), &st) != 0) continue;
    entry.name = name;
    entry.size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    entry.attributes = 0;
    if ((st.st_mode & S_IWUSR) == 0) entry.attributes |= kAttributeReadOnly;
    if (S_ISDIR(st.st_mode)) entry.attributes |= kAttributeDirectory;
    if (entry.attributes == 0) entry.attributes = kAttributeNormal;
    return true;
  }
  return false;
}

}  // namespace port
