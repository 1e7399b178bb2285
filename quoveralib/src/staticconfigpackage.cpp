/*
 * Writes a configuration text as an entry of a new package, which is built under a ".new" name
 * beside the target and takes the target's place only when written, closed and made private. Until
 * that rename an existing package stays as it was. Each failure fills error and returns false.
 */
#include "quoveralib/staticconfigpackage.h"

#include <filesystem>
#include <system_error>

#include "quoveralib/configurationmanager.h"
#include "qvpacker.h"

namespace Quovera {
namespace {

constexpr const char* kEntryName = "QVC";

}  // namespace

bool MakeStaticConfigPackage(const std::string& libraryFolder, const std::string& packagePath,
                             const std::string& yamlText, std::string& error) {
  if (yamlText.size() > kMaxStaticEntrySize) {
    error = "the configuration is larger than " + std::to_string(kMaxStaticEntrySize) + " bytes";
    return false;
  }
  std::error_code fsError;
  const std::filesystem::path target = std::filesystem::absolute(packagePath, fsError);
  if (fsError || packagePath.empty()) {
    error = "invalid package path: " + packagePath;
    return false;
  }
  // The package is built beside its target and renamed over it when complete.
  const std::filesystem::path building = target.string() + ".new";
  // Clears what an interrupted run left; a missing file is no error here.
  std::filesystem::remove(building, fsError);
  if (fsError) {
    error = "cannot remove " + building.string() + ": " + fsError.message();
    return false;
  }

  bool written = false;
  {
    // The inner scope destroys the bridge before the file is removed, restricted or renamed below.
    QVPacker bridge(libraryFolder);
    if (!bridge.IsLoaded()) {
      error = "cannot load " + std::string(kKyrrelLibraryFile) + " from " + libraryFolder;
      return false;
    }
    if (!bridge.OpenVFS(building.string())) {
      error = "cannot create the package " + building.string();
      return false;
    }
    written = bridge.WriteFileToVFS(building.string(), yamlText.data(), static_cast<uint32_t>(yamlText.size()),
                                    kEntryName);
    // CloseVFS stands first so that it runs even after a failed write; both must succeed.
    written = bridge.CloseVFS(building.string()) && written;
  }
  if (!written) {
    std::filesystem::remove(building, fsError);
    error = "cannot write the entry " + std::string(kEntryName) + " into " + building.string();
    return false;
  }
  // It holds the secret key.
  std::filesystem::permissions(building, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               fsError);
  if (fsError) {
    // The message is built before the removal, which overwrites fsError.
    error = "cannot make " + building.string() + " private: " + fsError.message();
    std::filesystem::remove(building, fsError);
    return false;
  }
  // Permissions were narrowed before this step, so the package never stands under its final name
  // with wider ones. Both names share a folder, so no copy between file systems is needed.
  std::filesystem::rename(building, target, fsError);
  if (fsError) {
    error = "cannot replace " + target.string() + ": " + fsError.message();
    std::filesystem::remove(building, fsError);
    return false;
  }
  return true;
}

}  // namespace Quovera
