/*
 * Reads and writes whole files as raw bytes, reporting no failure to the caller.
 */
#include "wholefile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace Quovera::test {

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // With nothing to read this sets the fail bit of content, and str() is still empty.
  content << in.rdbuf();
  return content.str();
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace Quovera::test
