/*
 * Creates owner-only named pipes; an existing path makes mkfifo fail.
 */
#include "named_pipe.h"

#include <sys/stat.h>

namespace port::test {

bool MakeNamedPipe(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

}  // namespace port::test
