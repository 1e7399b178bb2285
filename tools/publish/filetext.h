// Whole files in memory, for documents and small files.
#pragma once

#include <string>

namespace publish {

// The bytes of the file at path. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string& bytes);

}  // namespace publish
