#include "quoveralib/switchtempfolder.h"

#include <filesystem>

#include "port/file.h"
#include "quoveralib/pathrules.h"

namespace Quovera {

SwitchTempFolder::SwitchTempFolder(std::string gamePath)
    : m_root(std::move(gamePath) + "/" + std::string(kTempFolderName) + "/") {}

std::string SwitchTempFolder::Package(const std::string& base, size_t index) const {
  return PackageFolder() + base + std::to_string(index) + ".vfs";
}

void SwitchTempFolder::Remove(std::error_code& error) const {
  error.clear();
  std::filesystem::remove_all(m_root, error);
}

void SwitchTempFolder::Create(std::error_code& error) const {
  error.clear();
  std::filesystem::create_directory(m_root, error);
  if (error) return;
  port::SetAttributes(m_root.c_str(), port::kAttributeHidden);  // dot names are hidden anyway here
  for (const std::string& folder : {PlainFolder(), PackageFolder(), LargeFolder(), ListFolder()}) {
    std::filesystem::create_directory(folder, error);
    if (error) return;
  }
}

}  // namespace Quovera
