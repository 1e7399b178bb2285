// The terminal the program's standard streams are connected to.
#pragma once

namespace port {

// Whether standard output is a terminal (a person watches it) rather than a file or pipe.
bool StandardOutputIsTerminal();

}  // namespace port
