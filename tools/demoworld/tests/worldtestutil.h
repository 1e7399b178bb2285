// Helpers for the demo world's tests: small worlds in temporary folders and file trees.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tempfolder.h"
#include "world.h"
#include "worldgenerator.h"

namespace demoworld::test {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Relative path -> bytes of every regular file below root whose name passes keep.
template <typename Keep>
std::map<std::string, std::string> Contents(const std::filesystem::path& root, Keep keep) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string path = entry.path().lexically_relative(root).generic_string();
    if (entry.is_regular_file() && keep(path)) files[path] = ReadFile(entry.path());
  }
  return files;
}

// A small world generated into its own temporary folder.
class SmallWorld {
 public:
  explicit SmallWorld(WorldOptions options = {}) : m_temp("demoworld-test") {
    std::string error;
    std::optional<World> world = GenerateWorld(options, m_temp.Path() + "/world", error);
    EXPECT_TRUE(world.has_value()) << error;
    if (world) m_world = std::move(*world);
  }
  const World& Get() const { return m_world; }
  const std::string& Temp() const { return m_temp.Path(); }

 private:
  standin::TempFolder m_temp;
  World m_world;
};

}  // namespace demoworld::test
