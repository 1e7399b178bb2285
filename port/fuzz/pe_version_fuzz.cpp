// Feeds arbitrary bytes to the executable-version reader as an in-memory image.
#include <cstddef>
#include <cstdint>

#include "port/pe_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  port::ExecutableVersion version;
  port::ParsePeVersion(data, size, version);
  return 0;
}
