// Feeds arbitrary bytes to ZIP_IO as a zip archive "<file>:inner.vfs" and reads the
// package it finds there in every way the engine does, checking that reads stay inside
// the entry.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "port/debug_output.h"
#include "zip_io.h"

namespace {

// The input as a file for the length of one run (the fuzzer may end the process
// without running destructors, so nothing outlives a run).
class ScratchArchive {
 public:
  ScratchArchive(const uint8_t* data, size_t size) : m_path(Path()) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ~ScratchArchive() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  static std::string Path() {
    static const std::string path = [] {
      port::SetDebugOutputSink([](std::string_view) {});  // a failed open logs a line per input
      return (std::filesystem::temp_directory_path() /
              ("zip_io_fuzz_" + std::to_string(std::random_device{}()) + ".zip"))
          .string();
    }();
    return path;
  }

  std::string m_path;
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchArchive archive(data, size);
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
