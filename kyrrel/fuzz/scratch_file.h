// Fuzz inputs that the code under test reads from a file: one scratch path per process
// and name, rewritten by every run and removed again when the run ends (the fuzzer may
// end the process without running destructors, so nothing may outlive a run).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "port/debug_output.h"

namespace fuzzing {

// A path of this process's own, in memory-backed /dev/shm where there is one. The
// first call also silences the library's log: refused inputs log a line or two each.
inline std::string ScratchPath(std::string_view stem, std::string_view extension) {
  static const std::string folder = [] {
    port::SetDebugOutputSink([](std::string_view) {});
    std::error_code error;
    return (std::filesystem::is_directory("/dev/shm", error) ? std::filesystem::path("/dev/shm")
                                                              : std::filesystem::temp_directory_path())
        .string();
  }();
  static const std::string process = std::to_string(std::random_device{}());
  return folder + "/" + std::string(stem) + "_" + process + std::string(extension);
}

inline void WriteScratch(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline void RemoveScratch(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The input as a file for the length of one run.
class ScratchFile {
 public:
  ScratchFile(std::string path, const uint8_t* data, size_t size) : m_path(std::move(path)) {
    WriteScratch(m_path, data, size);
  }
  ~ScratchFile() { RemoveScratch(m_path); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace fuzzing
