// VFileSys: the in-place conversion of version-1 packages, which lives in vfsupgrade.
// Kept apart from the rest of VFileSys so that a program that never converts a package
// does not link the converter.
#include <cassert>

#include "vfilesys.h"
#include "vfsupgrade.h"

namespace kyrrel {

bool VFileSys::UpgradeToVer2(const std::string& path, bool wideNames, const char* key, uint32_t keySize,
                             IUpgradeProgress* progress) {
  assert(!m_loaded && !path.empty());
  return kyrrel::UpgradeToVer2(path, wideNames, key, keySize, progress);
}

}  // namespace kyrrel
