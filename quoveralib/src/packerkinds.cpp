/*
 * Sorts a branch configuration into lookup tables once, in the constructor, and answers later
 * questions from them alone. A path is classed by the text before its first slash, compared
 * case-sensitively, while large files are matched by their whole path.
 */
#include "packerkinds.h"

#include <algorithm>

namespace Quovera {

PackerKinds::PackerKinds(const BranchConfiguration& branch)
    : m_largeFiles(branch.LargeFiles.begin(), branch.LargeFiles.end()) {
  // The table is ordered by kind name, so the first kind that lists a directory wins.
  for (const auto& [kind, directories] : branch.Packer) {
    for (const std::string& directory : directories) m_kindOfDirectory.emplace(directory, kind);
  }
  const auto brannox = branch.Packer.find(std::string(kPackerBrannox));
  if (brannox != branch.Packer.end()) {
    for (const std::string& directory : brannox->second) {
      // emplace above kept the first kind, so a directory that a kind sorting before "Brannox"
      // lists too has that other kind here and is skipped. at() finds an entry for every
      // directory, since the loop above entered all that are listed.
      if (m_kindOfDirectory.at(directory) != kPackerBrannox) continue;
      if (std::find(m_packageDirectories.begin(), m_packageDirectories.end(), directory) == m_packageDirectories.end()) {
        m_packageDirectories.push_back(directory);
      }
    }
  }
}

std::string_view PackerKinds::TopDirectory(std::string_view path) {
  const size_t slash = path.find('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string PackerKinds::KindOf(std::string_view path) const {
  const size_t slash = path.find('/');
  if (slash == std::string_view::npos) return std::string(kPackerDefault);
  const auto found = m_kindOfDirectory.find(path.substr(0, slash));
  return found != m_kindOfDirectory.end() ? found->second : std::string(kPackerDefault);
}

bool PackerKinds::IsLarge(std::string_view path) const { return m_largeFiles.count(path) != 0; }

bool PackerKinds::IsListed(std::string_view directory) const { return m_kindOfDirectory.count(directory) != 0; }

}  // namespace Quovera
