// Whole-file reads and writes for tests, without error handling of their own: a test
// compares what it reads with what it expects.
#pragma once

#include <string>

namespace Quovera::test {

// The bytes of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces a file with bytes, making its folders first.
void WriteWholeFile(const std::string& path, const std::string& bytes);

}  // namespace Quovera::test
