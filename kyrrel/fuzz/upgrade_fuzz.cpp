// Upgrades arbitrary bytes as a version-1 package in place: whatever the file holds, the
// conversion must stay inside its buffers, end, and allocate no more than the file
// warrants. Byte 69, which version 1 leaves unused, says whether names are wide.
#include <cstdint>
#include <string>

#include "scratch_file.h"
#include "upgrade_input.h"
#include "vfsupgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::ScratchFile package(fuzzing::ScratchPath("upgrade_fuzz", ".vfs"), data, size);
  const bool wideNames = size > fuzzing::kWideNamesByte && (data[fuzzing::kWideNamesByte] & 1) != 0;
  kyrrel::UpgradeToVer2(package.path(), wideNames, fuzzing::kUpgradeKey, sizeof fuzzing::kUpgradeKey - 1, nullptr);
  return 0;
}
