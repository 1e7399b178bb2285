// File-system steps of file downloads. Narrow paths are UTF-8 text; text that is not
// valid UTF-8 is refused with std::runtime_error(
// "[Nimbra]Convert multi-byte charset string to unicode failed!").
#pragma once

#include <filesystem>
#include <string>

namespace Nimbra::HttpClient {

// The file-system path of a narrow path.
std::filesystem::path ToFileSystemPath(const std::string& path);

// Creates the missing folders above the file at path, outermost first; "already
// exists" counts as success. False when a folder cannot be created.
bool MakeDirectories(const std::string& path);

}  // namespace Nimbra::HttpClient
