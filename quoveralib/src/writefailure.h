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

// Whether error is the file system refusing access: no permission, an immutable file, a
// read-only file system.
bool IsPermissionError(const std::error_code& error);
// "permission denied: <path> (<system message>)".
std::string PermissionDeniedText(const std::string& path, const std::error_code& error);
// For a write through a library that does not say why it failed: the text above when
// path (an existing file; else a new file in its folder) cannot be opened for writing
// for want of permission; empty otherwise.
std::string PermissionDeniedTextFor(const std::string& path);

// The folder part of path (everything before its last "/"; path itself when it has none).
std::string FolderOf(const std::string& path);

}  // namespace Quovera
