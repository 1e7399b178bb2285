// The skin archive reader over arbitrary bytes: opening, looking entries up and reading
// them must stay inside the archive's bounds whatever the bytes claim.
#include <cstddef>
#include <cstdint>

#include "scratch_file.h"
#include "skinarchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzing::ScratchPath("skinarchive", ".zip");
  const fuzzing::ScratchFile file(path, data, size);
  const Arvendel::View::SkinArchive archive(file.path());
  for (const char* name : {"main/main.ui", "a", "icon.png"}) {
    const std::optional<std::string> bytes = archive.Read(name);
    if (bytes && bytes->size() > Arvendel::View::SkinArchive::kMaxEntrySize) __builtin_trap();
  }
  return 0;
}
