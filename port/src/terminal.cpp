/*
 * Answers whether standard output or standard error is a terminal and how many columns it has,
 * with 0 meaning that no width is known.
 */
#include "port/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace port {
namespace {

int DescriptorOf(StandardStream stream) { return stream == StandardStream::kOutput ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

bool IsTerminal(StandardStream stream) { return isatty(DescriptorOf(stream)) == 1; }

int TerminalColumns(StandardStream stream) {
  struct winsize size {};
  if (!IsTerminal(stream) || ioctl(DescriptorOf(stream), TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace port
