// The engine facade the controller holds for the program's lifetime: checks the
// configuration at start-up, finds the game folder, reads the installed client's version
// and branch, and lists the branches the player may switch to.
//
// Not synchronised: the controller calls it from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quoveralib/branchinfo.h"
#include "quoveralib/configurationmanager.h"

namespace Quovera {

// The product version of the game's executable.
struct ProductVersionNumbers {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t build = 0;
  int32_t revision = 0;
};

class QVManagement {
 public:
  // Reads configuration, which must outlive the facade; null for
  // ConfigurationManager::Instance(), first asked for when it is needed (the controller
  // sets the working directory before that).
  explicit QVManagement(ConfigurationManager* configuration = nullptr);
  QVManagement(const QVManagement&) = delete;
  QVManagement& operator=(const QVManagement&) = delete;

  // Makes sure the configuration is loaded; logs when the static or dynamic part is not.
  void Init();
  // The game root: the first folder, walking up from candidate (made absolute first),
  // that holds the game's executable and version file. False when there is none up to
  // the root, for an empty candidate, and without a static configuration. An existence
  // test that fails other than with "not found" throws std::filesystem::filesystem_error.
  bool ResolveGamePath(const std::string& candidate, std::string& resolved);
  // Reads the product version of GamePath's executable.
  bool LoadVersionInfo();
  // The installed client's branch id ("" when none was found); sets CurrentBranch and
  // BranchFound when VersionSwitch has that id.
  std::string LoadCurrentBranchInfo();
  // Every VersionSwitch entry but the installed branch, in id order.
  std::vector<BranchInfo> GetSwitchBranches() const;

  const std::string& GamePath() const { return m_gamePath; }
  void SetGamePath(std::string path) { m_gamePath = std::move(path); }
  const ProductVersionNumbers& ProductVersion() const { return m_productVersion; }
  bool VersionLoaded() const { return m_versionLoaded; }
  const std::string& VersionText() const { return m_versionText; }
  const BranchInfo& CurrentBranch() const { return m_currentBranch; }
  bool BranchFound() const { return m_branchFound; }

  ConfigurationManager& Configuration() const;

 private:
  ConfigurationManager* m_configuration = nullptr;  // null: ConfigurationManager::Instance()
  std::string m_gamePath;
  ProductVersionNumbers m_productVersion;
  bool m_versionLoaded = false;
  std::string m_versionText;
  BranchInfo m_currentBranch;
  bool m_branchFound = false;
};

// A path of the static configuration (GameName, VersionXml) with '\' turned into '/'.
std::string ForwardSlashes(std::string path);

}  // namespace Quovera
