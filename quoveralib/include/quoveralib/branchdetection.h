// How the installed client's branch is told from its files: the product version of the
// game's executable, and for major version 0 the hosts of the launcher's directory-server
// file, looked up in the VersionMap. The facade detects the installed game with it, the
// switch checks the game as it will be with it before the first change, and the publisher
// checks a tree with it before the tree is offered: a game switched to a branch detects as
// that branch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace Quovera {

// The launcher's directory-server file, relative to the game folder.
inline constexpr const char* kDirServerFile = "Brolt/config/dirserver.xml";

// The product version of the game's executable.
struct ProductVersionNumbers {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
  int32_t revision = 0;
};

// The product version of the executable at path; nullopt with the Windows call whose step
// failed ("GetFileVersionInfoSize", "GetFileVersionInfo" or "VerQueryValue") in failedCall.
std::optional<ProductVersionNumbers> ReadProductVersion(const std::string& path, std::string& failedCall);

// "major.minor.build.revision" in decimal.
std::string VersionText(const ProductVersionNumbers& version);

enum class BranchLookupOutcome {
  kFound,            // id holds the mapped branch id (it may be empty)
  kNoMatch,          // the VersionMap knows neither the major version nor a host of the file
  kNoDirServerFile,  // major 0 and no directory-server file; detail: the existence test's message
  kNoServer,         // the file has no top-level "Server" element
  kNoDirServer,      // its "Server" element has no "DirServer" element
  kUnreadable,       // too large, too deep or not XML; detail says which
};

struct BranchLookup {
  BranchLookupOutcome outcome = BranchLookupOutcome::kNoMatch;
  std::string id;
  std::string detail;
};

// The branch id version maps to: for major 0 through the hosts of dirServerFile, else
// through the major number in decimal. versionMap maps a value to a branch id. A
// directory-server file that exists but cannot be opened throws std::runtime_error
// ("cannot open file <file>").
BranchLookup LookUpBranch(const ProductVersionNumbers& version, const std::string& dirServerFile,
                          const std::map<std::string, std::string>& versionMap);

struct BranchIdLookup {
  std::string id;     // empty when no branch was found
  std::string error;  // the ERROR line detection logs when none was found
};

// LookUpBranch as detection reports it: the branch id, or the ERROR line detection logs.
BranchIdLookup LookupBranchId(const ProductVersionNumbers& version, const std::string& dirServerFile,
                              const std::map<std::string, std::string>& versionMap);

}  // namespace Quovera
