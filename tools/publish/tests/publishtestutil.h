// Small file helpers for the publisher's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace publish::test {

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// file is closed when the statement ends and can be read at once.
inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string.
inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

struct FileState {
  std::string bytes;
  std::filesystem::file_time_type written;
  // Compares bytes and time, so two snapshots are equal only if no file was rewritten.
  bool operator==(const FileState&) const = default;
};

// Every regular file below root: relative path -> bytes and modification time.
inline std::map<std::string, FileState> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, FileState> files;
  // The iterator would throw on a missing folder; here it counts as empty.
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    files[entry.path().lexically_relative(root).generic_string()] = {ReadFile(entry.path()), entry.last_write_time()};
  }
  return files;
}

}  // namespace publish::test
