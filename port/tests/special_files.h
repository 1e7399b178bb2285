// Files that are neither regular files nor folders, for tests of code that must not
// read or wait on them.
#pragma once

#include <string>

namespace port::test {

// Makes a named pipe at path; false when it cannot.
bool MakeNamedPipe(const std::string& path);

}  // namespace port::test
