// Feeds arbitrary bytes to ZIP_IO as a zip archive "<file>:inner.vfs" and reads the
// package it finds there in every way the engine does, checking that reads stay inside
// the entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_file.h"
#include "zip_io.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzzing::ScratchFile archive(fuzzing::ScratchPath("zip_io_fuzz", ".zip"), data, size);
  const std::string& path = archive.path();

  kyrrel::ZIP_IO io;
  kyrrel::IOHandle file = io.OpenFile(path + ":inner.vfs", true, false, kyrrel::kOpenExisting);
  if (file == nullptr) return 0;

  const int64_t packageSize = io.GetFileSize(file);
  Check(packageSize >= 0 && static_cast<uint64_t>(packageSize) <= size);
  Check(io.SeekFile(file, 0, 1) == 0);

  std::vector<uint8_t> buffer(4096);
  uint32_t n = 0;
  int64_t total = 0;
  do {
    Check(io.ReadFile(file, buffer.data(), static_cast<uint32_t>(buffer.size()), &n));
    total += n;
  } while (n != 0);
  Check(total == packageSize);

  // Past the end: nothing. Near the end: only what is left.
  Check(io.SeekFile(file, 10, 2) == packageSize + 10);
  Check(io.ReadFile(file, buffer.data(), 16, &n) && n == 0);
  if (packageSize >= 3) {
    Check(io.SeekFile(file, -3, 2) == packageSize - 3);
    Check(io.ReadFile(file, buffer.data(), 16, &n) && n == 3);
    Check(io.ReadFileAt(file, 0, buffer.data(), 16, &n) && n == std::min<int64_t>(16, packageSize));
  }
  Check(io.SeekFile(file, -1, 0) == -1);

  // A second stream on the same archive sees the same package.
  kyrrel::IOHandle again = io.OpenFile(path + ":\\INNER.VFS", true, false, kyrrel::kOpenExisting);
  Check(again != nullptr && io.GetFileSize(again) == packageSize);
  Check(io.CloseFile(again));
  Check(io.CloseFile(file));
  return 0;
}
