// Helpers shared by the IO, cache and folder file-system tests: a scratch folder per
// test and a capture of the debugger output.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "port/debug_output.h"

namespace kyrrel::testing {

// An empty folder for the running test, removed afterwards (read-only entries included).
class ScratchDir {
 public:
  ScratchDir() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "_" + test->name();
    for (char& c : name)
      if (c == '/') c = '_';
    m_root = std::filesystem::temp_directory_path() / ("kyrrel_" + name + "_" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(m_root);
  }
  ~ScratchDir() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root, ignored))
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_root, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& Root() const { return m_root; }
  std::string Path(const std::string& name) const { return (m_root / name).string(); }

 private:
  std::filesystem::path m_root;
};

inline void WriteText(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// size bytes that differ from block to block and within each block.
inline std::string Pattern(size_t size, uint32_t seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Collects every debugger-output line while alive.
// The library's debug lines while it lives. Other threads (a preload thread, read-ahead
// helpers) may write at any moment, so the lines are kept under a lock and handed out as
// copies.
class CapturedOutput {
 public:
  CapturedOutput() {
    m_previous = port::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard lock(m_lock);
      m_lines.emplace_back(text);
    });
  }
  // The sink is called under the port's own lock, so no call is left running after this.
  ~CapturedOutput() { port::SetDebugOutputSink(m_previous); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::vector<std::string> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }
  void Clear() {
    std::lock_guard lock(m_lock);
    m_lines.clear();
  }

  // The lines but those of a preload thread, which reports its start and end at any
  // moment: what the calls under test wrote.
  std::vector<std::string> CallLines() const {
    std::vector<std::string> own;
    for (const std::string& line : Lines()) {
      if (line.find("预加载线程") == std::string::npos) own.push_back(line);
    }
    return own;
  }

 private:
  port::DebugOutputSink m_previous;
  mutable std::mutex m_lock;
  std::vector<std::string> m_lines;
};

}  // namespace kyrrel::testing
