// Reading the version resource (RT_VERSION, VS_FIXEDFILEINFO) of a Windows executable
// (PE32 or PE32+) on any system. Every offset and size taken from the file is checked;
// a damaged or hostile file gives a failure result, never a read outside the file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace port {

// A version number of the fixed file-information record as its two 32-bit halves.
struct VersionPair {
  uint32_t ms = 0;  // major << 16 | minor
  uint32_t ls = 0;  // build << 16 | revision
};

struct ExecutableVersion {
  VersionPair product;  // dwProductVersionMS/LS
  VersionPair file;     // dwFileVersionMS/LS
};

// What reading the version failed on, in the three steps of the Windows version API.
enum class PeVersionResult {
  kOk,
  kNoVersionResource,   // no readable PE file, or no RT_VERSION resource in it (size query fails)
  kResourceUnreadable,  // the resource's bytes lie outside the file or cannot be read
  kNoFixedInfo,         // the resource holds no valid VS_FIXEDFILEINFO (root query fails)
};

// Files larger than this are refused (kNoVersionResource).
inline constexpr uint64_t kMaxPeFileSize = uint64_t{1} << 30;

// Reads the version of the executable at path (library path form, '\' or '/'). out is
// written only on kOk. Reads through the port file calls; thread-safe.
PeVersionResult ReadPeVersion(const char* path, ExecutableVersion& out);

// The same for an image already in memory (size bytes at data).
PeVersionResult ParsePeVersion(const uint8_t* data, size_t size, ExecutableVersion& out);

}  // namespace port
