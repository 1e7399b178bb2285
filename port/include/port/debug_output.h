// The debugger-output channel: one process-wide place that every trace and diagnostic
// line of the library and the program goes through. By default each text is written
// to standard error as it is; a test can capture it.
#pragma once

#include <functional>
#include <string_view>

namespace port {

using DebugOutputSink = std::function<void(std::string_view text)>;

// Emits text (normally one line including its newline). Thread-safe; lines from
// different threads are never interleaved.
void OutputDebugText(std::string_view text);

// Replaces the sink and returns the previous one. An empty sink restores standard error.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

}  // namespace port
