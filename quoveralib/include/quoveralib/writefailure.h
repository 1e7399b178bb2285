// The one text of a local write that failed (a full disk above all), naming the folder
// and how much was being written, so that a player knows where to make room.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>

namespace Quovera {

// "Cannot write <bytes> bytes into <folder>: <system message>".
std::string WriteFailureText(const std::string& folder, uint64_t bytes, const std::error_code& error);

// For a write through a library that does not say why it failed (the package library):
// the text above with the system's full-disk message when folder's file system has less
// room left than bytes; empty when it has room (the failure had another cause).
std::string DiskFullText(const std::string& folder, uint64_t bytes);

// The folder part of path (everything before its last "/"; path itself when it has none).
std::string FolderOf(const std::string& path);

}  // namespace Quovera
