// Named pipes, for tests of code that must not read or wait on anything but a regular
// file.
#pragma once

#include <string>

namespace port::test {

// Makes a named pipe at path; false when it cannot.
bool MakeNamedPipe(const std::string& path);

}  // namespace port::test
