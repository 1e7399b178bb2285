// Facts about the terminal a command-line program talks to.
#pragma once

namespace port {

enum class StandardStream { kOutput, kError };

// True when the stream is a terminal (not a pipe or a file).
bool IsTerminal(StandardStream stream);
// Width of the terminal behind the stream in columns, or 0 when it is not a terminal or
// its width cannot be learned.
int TerminalColumns(StandardStream stream);

}  // namespace port
