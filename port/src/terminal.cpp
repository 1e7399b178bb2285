#include "port/terminal.h"

#include <unistd.h>

namespace port {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace port
