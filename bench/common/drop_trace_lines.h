// Keeps the library's trace lines out of a benchmark's output.
#pragma once

#include <cstdio>
#include <string_view>

#include "port/debug_output.h"

namespace bench {

// The library traces every opened and copied file to the debugger output. With no
// debugger attached that costs next to nothing, so trace lines are dropped (errors still
// show) instead of measuring a terminal.
inline void DropTraceLines() {
  port::SetDebugOutputSink([](std::string_view text) {
    if (text.rfind("[VFS][TRACE]", 0) != 0) std::fwrite(text.data(), 1, text.size(), stderr);
  });
}

}  // namespace bench
