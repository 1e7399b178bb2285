/*
 * Reaps a child with waitpid, retrying when a signal interrupts; a child killed by SIGKILL (9)
 * gives 137.
 */
#include "child_wait.h"

#include <sys/wait.h>

#include <cerrno>

namespace port::detail {

int WaitForChild(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace port::detail
