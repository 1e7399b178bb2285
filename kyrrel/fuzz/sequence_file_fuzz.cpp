// Feeds arbitrary bytes to ReadBinFile as an access-sequence file. It must stay inside
// the file, allocate no more than the file warrants, and accept exactly the files that
// end after their last group.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "scratch_file.h"
#include "sequencefile.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::ScratchFile file(fuzzing::ScratchPath("sequence_file_fuzz", ".bin"), data, size);
  std::vector<kyrrel::tagFileSequence> list;
  if (!kyrrel::ReadBinFile(file.path().c_str(), list)) {
    Check(list.empty());
    return 0;
  }
  uint64_t bytes = 4;
  for (const kyrrel::tagFileSequence& group : list) {
    bytes += 20 + 4 * static_cast<uint64_t>(group.fileIndexes.size());
    Check(group.indexSet == std::set<uint32_t>(group.fileIndexes.begin(), group.fileIndexes.end()));
  }
  Check(bytes == size);
  return 0;
}
