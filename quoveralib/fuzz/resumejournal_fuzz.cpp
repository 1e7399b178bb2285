// Lines of the resume store's journal on arbitrary bytes, as a killed switch (or anyone
// who can write the working folder) may have left them: an accepted line names a kept
// digest and a path that stays below the working folder, and is exactly the line a
// store writes for them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quoveralib/pathrules.h"
#include "quoveralib/resumestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  std::string_view digest, relative;
  if (!Quovera::ResumeStore::ParsePendingLine(line, digest, relative)) return 0;
  if (!Quovera::ResumeStore::IsKeptName(digest) || !Quovera::IsSafeRelativePath(relative)) std::abort();
  if (std::string(digest) + " " + std::string(relative) != line) std::abort();
  if (relative.find('\n') != std::string_view::npos || relative.starts_with("/")) std::abort();
  return 0;
}
