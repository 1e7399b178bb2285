// Feeds arbitrary bytes, as a game folder may hold them, to the directory-server lookup.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "dirserverlookup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::map<std::string, std::string> versionMap = {{"dir.live.example", "vortana-live"},
                                                                {"dir.test.example", "vortana-test"}};
  Quovera::LookupDirServerBranch(std::string_view(reinterpret_cast<const char*>(data), size), versionMap);
  return 0;
}
