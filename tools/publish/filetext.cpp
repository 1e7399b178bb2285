/*
 * Reads a file into a string through its stream buffer, in binary mode so that no line end is
 * translated; bytes changes only on success.
 */
#include "filetext.h"

#include <fstream>
#include <sstream>

namespace publish {

bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  bytes = content.str();
  return true;
}

}  // namespace publish
