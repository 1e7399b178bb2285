#include "quoveralib/branchdetection.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "port/pe_version.h"
#include "quoveralib/dirserverlookup.h"

namespace Quovera {
namespace {

constexpr const char* kOperation = "[QVManagement::LoadCurrentBranchInfo]";

// The whole file, at most kMaxDirServerFileSize + 1 bytes (more is refused by the
// lookup); throws when it cannot be opened.
std::string ReadDirServerFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open file " + file);
  std::string bytes(kMaxDirServerFileSize + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::optional<ProductVersionNumbers> ReadProductVersion(const std::string& path, std::string& failedCall) {
  port::ExecutableVersion version;
  switch (port::ReadPeVersion(path.c_str(), version)) {
    case port::PeVersionResult::kOk:
      break;
    case port::PeVersionResult::kNoVersionResource:
      failedCall = "GetFileVersionInfoSize";
      return std::nullopt;
    case port::PeVersionResult::kResourceUnreadable:
      failedCall = "GetFileVersionInfo";
      return std::nullopt;
    case port::PeVersionResult::kNoFixedInfo:
      failedCall = "VerQueryValue";
      return std::nullopt;
  }
  ProductVersionNumbers numbers;
  numbers.major = static_cast<int32_t>(version.product.ms >> 16);
  numbers.minor = static_cast<int32_t>(version.product.ms & 0xFFFF);
  numbers.build = static_cast<int32_t>(version.product.ls >> 16);
  numbers.revision = static_cast<int32_t>(version.product.ls & 0xFFFF);
  return numbers;
}

BranchIdLookup LookupBranchId(const ProductVersionNumbers& version, const std::string& dirServerFile,
                              const std::map<std::string, std::string>& versionMap) {
  BranchIdLookup lookup;
  if (version.major == 0) {
    std::error_code error;
    if (std::filesystem::status(dirServerFile, error).type() == std::filesystem::file_type::not_found) {
      lookup.error = std::string(kOperation) + "  File not exists: " + dirServerFile + " error: " + error.message();
      return lookup;
    }
    const DirServerResult found = LookupDirServerBranch(ReadDirServerFile(dirServerFile), versionMap);
    switch (found.outcome) {
      case DirServerOutcome::kFound:
        lookup.id = found.branchId;
        break;
      case DirServerOutcome::kNoMatch:
        break;
      case DirServerOutcome::kNoServer:
        lookup.error = std::string(kOperation) + " Server xml node not exists in: " + dirServerFile;
        return lookup;
      case DirServerOutcome::kNoDirServer:
        lookup.error = std::string(kOperation) + "  DirServer xml node not exists in: " + dirServerFile;
        return lookup;
      case DirServerOutcome::kUnreadable:
        lookup.error =
            std::string(kOperation) + " Unreadable directory-server file: " + dirServerFile + " (" + found.detail + ")";
        return lookup;
    }
  } else {
    const auto match = versionMap.find(std::to_string(version.major));
    if (match != versionMap.end()) lookup.id = match->second;
  }
  if (lookup.id.empty()) lookup.error = std::string(kOperation) + " Unknown branch";
  return lookup;
}

}  // namespace Quovera
