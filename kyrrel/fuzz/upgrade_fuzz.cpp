// Upgrades arbitrary bytes as a version-1 package in place: whatever the file holds, the
// conversion must stay inside its buffers, end, and allocate no more than the file
// warrants. Byte 69, which version 1 leaves unused, says whether names are wide.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "port/debug_output.h"
#include "vfsupgrade.h"

namespace {

// The key of AES-coded seeds (their FDT decodes only with it).
constexpr char kKey[] = "UpgradeFuzzKey";
constexpr size_t kWideNamesByte = 69;

// The input as a file for the length of one run (the fuzzer may end the process
// without running destructors, so nothing outlives a run).
class ScratchPackage {
 public:
  ScratchPackage(const uint8_t* data, size_t size) : m_path(Path()) {
    std::ofstream out(m_path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  ~ScratchPackage() {
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
  }
  const std::string& path() const { return m_path; }

 private:
  static std::string Path() {
    static const std::string path = [] {
      port::SetDebugOutputSink([](std::string_view) {});  // every refusal logs two lines
      return (std::filesystem::temp_directory_path() /
              ("upgrade_fuzz_" + std::to_string(std::random_device{}()) + ".vfs"))
          .string();
    }();
    return path;
  }

  std::string m_path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ScratchPackage package(data, size);
  const bool wideNames = size > kWideNamesByte && (data[kWideNamesByte] & 1) != 0;
  kyrrel::UpgradeToVer2(package.path(), wideNames, kKey, sizeof kKey - 1, nullptr);
  return 0;
}
