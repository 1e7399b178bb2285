// How the installed client's branch is told from its files: the product version of the
// game's executable and, for major version 0, the launcher's directory-server file, looked
// up in the VersionMap. The one reading used by detection and by the switch's check of
// the game as it will be.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Quovera {

// The launcher's directory-server file, relative to the game root.
inline constexpr const char* kDirServerPath = "Brolt/config/dirserver.xml";

// The product version of the game's executable.
struct ProductVersionNumbers {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
  int32_t revision = 0;
};

// The product version of the executable at path; nullopt with the Windows call that
// would have failed ("GetFileVersionInfoSize", "GetFileVersionInfo", "VerQueryValue") in
// failedCall.
std::optional<ProductVersionNumbers> ReadProductVersion(const std::string& path, std::string& failedCall);

struct BranchIdLookup {
  std::string id;     // empty when no branch was found
  std::string error;  // the ERROR line detection logs when none was found
};

// The branch id of a client of version whose directory-server file is at dirServerFile
// (read for major version 0 only), by versionMap (lookup key -> branch id). A file that
// cannot be opened throws std::runtime_error ("cannot open file <path>").
BranchIdLookup LookupBranchId(const ProductVersionNumbers& version, const std::string& dirServerFile,
                              const std::map<std::string, std::string>& versionMap);

}  // namespace Quovera
