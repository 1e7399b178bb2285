// Telling the installed client's branch from the game launcher's directory-server file:
// the first host attribute among the children of the first DirServer element of the
// top-level Server element that the VersionMap knows.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace Quovera {

// Files larger than this, or nested deeper than this many elements, are refused before
// they are parsed (the parser recurses once per level).
inline constexpr size_t kMaxDirServerFileSize = 1024 * 1024;
inline constexpr int kMaxDirServerDepth = 64;

enum class DirServerOutcome {
  kFound,        // branchId holds the branch
  kNoMatch,      // no host of the file is a key of the VersionMap
  kNoServer,     // no top-level element "Server"
  kNoDirServer,  // no "DirServer" element in it
  kUnreadable,   // too large, too deep or not XML; detail says which
};

struct DirServerResult {
  DirServerOutcome outcome = DirServerOutcome::kNoMatch;
  std::string branchId;
  std::string detail;
};

// Looks the hosts of the file's bytes (a UTF-8 byte-order mark is skipped) up in
// versionMap (host -> branch id). Never throws for any bytes.
DirServerResult LookupDirServerBranch(std::string_view bytes, const std::map<std::string, std::string>& versionMap);

}  // namespace Quovera
