// Waiting for a child process of ours (internal to the platform layer).
#pragma once

#include <sys/types.h>

namespace port::detail {

// Waits for child to end: its exit status, 128 + the number of the signal that ended
// it, or -1 when it cannot be waited for.
int WaitForChild(pid_t child);

}  // namespace port::detail
