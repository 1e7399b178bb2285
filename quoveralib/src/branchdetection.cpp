/*
 * Works out which branch an installed game belongs to. ReadProductVersion takes four numbers from
 * the executable. LookUpBranch looks a non-zero major number up in the version map and turns to
 * the directory-server file only when major is 0. LookupBranchId runs that lookup and reduces its
 * outcome to either an id or an error text.
 */
#include "quoveralib/branchdetection.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "dirserverlookup.h"
#include "port/pe_version.h"

namespace Quovera {
namespace {

constexpr const char* kOperation = "[QVManagement::LoadCurrentBranchInfo]";

// The whole file, at most kMaxDirServerFileSize + 1 bytes (more is refused by the
// lookup); throws when it cannot be opened.
std::string ReadDirServerFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open file " + file);
  // One byte more than the limit is asked for on purpose: a file of exactly the limit and a larger
  // one then give different lengths, so the lookup can refuse the larger one without the whole of
  // it being loaded.
  std::string bytes(kMaxDirServerFileSize + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer puts the stream in a failed state, which is expected here;
  // gcount still holds the number of bytes really read.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

}  // namespace

std::optional<ProductVersionNumbers> ReadProductVersion(const std::string& path, std::string& failedCall) {
  port::ExecutableVersion version;
  // failedCall is written only when nullopt is returned. It names the Windows version function
  // that corresponds to the step that failed.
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
  // Each 32-bit half packs two 16-bit numbers, the higher one first: ms 0x00010002 gives major 1
  // and minor 2.
  numbers.major = static_cast<int32_t>(version.product.ms >> 16);
  numbers.minor = static_cast<int32_t>(version.product.ms & 0xFFFF);
  numbers.build = static_cast<int32_t>(version.product.ls >> 16);
  numbers.revision = static_cast<int32_t>(version.product.ls & 0xFFFF);
  return numbers;
}

std::string VersionText(const ProductVersionNumbers& version) {
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." + std::to_string(version.build) +
         "." + std::to_string(version.revision);
}

BranchLookup LookUpBranch(const ProductVersionNumbers& version, const std::string& dirServerFile,
                          const std::map<std::string, std::string>& versionMap) {
  BranchLookup result;
  // A non-zero major decides alone. When the map lacks it, the result goes back with its default
  // outcome and the directory-server file is not read.
  if (version.major != 0) {
    const auto match = versionMap.find(std::to_string(version.major));
    if (match != versionMap.end()) {
      result.outcome = BranchLookupOutcome::kFound;
      result.id = match->second;
    }
    return result;
  }
  std::error_code error;
  // Only a definite not_found counts as a missing file. Other status failures go on to
  // ReadDirServerFile, which throws if the file cannot be opened.
  if (std::filesystem::status(dirServerFile, error).type() == std::filesystem::file_type::not_found) {
    result.outcome = BranchLookupOutcome::kNoDirServerFile;
    result.detail = error.message();
    return result;
  }
  const DirServerResult lookup = LookupDirServerBranch(ReadDirServerFile(dirServerFile), versionMap);
  result.id = lookup.branchId;
  result.detail = lookup.detail;
  switch (lookup.outcome) {
    case DirServerOutcome::kFound:
      result.outcome = BranchLookupOutcome::kFound;
      break;
    case DirServerOutcome::kNoMatch:
      result.outcome = BranchLookupOutcome::kNoMatch;
      break;
    case DirServerOutcome::kNoServer:
      result.outcome = BranchLookupOutcome::kNoServer;
      break;
    case DirServerOutcome::kNoDirServer:
      result.outcome = BranchLookupOutcome::kNoDirServer;
      break;
    case DirServerOutcome::kUnreadable:
      result.outcome = BranchLookupOutcome::kUnreadable;
      break;
  }
  return result;
}

BranchIdLookup LookupBranchId(const ProductVersionNumbers& version, const std::string& dirServerFile,
                              const std::map<std::string, std::string>& versionMap) {
  const BranchLookup found = LookUpBranch(version, dirServerFile, versionMap);
  BranchIdLookup lookup;
  switch (found.outcome) {
    case BranchLookupOutcome::kFound:
      lookup.id = found.id;
      break;
    case BranchLookupOutcome::kNoMatch:
      // The id stays empty, so this ends in the "Unknown branch" error below, as does a found
      // entry whose mapped id is empty.
      break;
    case BranchLookupOutcome::kNoDirServerFile:
      lookup.error = std::string(kOperation) + "  File not exists: " + dirServerFile + " error: " + found.detail;
      return lookup;
    case BranchLookupOutcome::kNoServer:
      lookup.error = std::string(kOperation) + " Server xml node not exists in: " + dirServerFile;
      return lookup;
    case BranchLookupOutcome::kNoDirServer:
      lookup.error = std::string(kOperation) + "  DirServer xml node not exists in: " + dirServerFile;
      return lookup;
    case BranchLookupOutcome::kUnreadable:
      lookup.error =
          std::string(kOperation) + " Unreadable directory-server file: " + dirServerFile + " (" + found.detail + ")";
      return lookup;
  }
  if (lookup.id.empty()) lookup.error = std::string(kOperation) + " Unknown branch";
  return lookup;
}

}  // namespace Quovera
