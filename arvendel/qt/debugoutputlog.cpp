/*
 * Routes debug output into the log through a sink that lasts as long as the object, with an
 * optional copy on standard error.
 */
#include "debugoutputlog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "port/debug_output.h"
#include "quoveralib/qvlog.h"

namespace Arvendel::View {

bool DebugOutputRequested() {
  const char* value = std::getenv("ARVENDEL_DEBUG");
  return value != nullptr && std::string_view(value) == "1";
}

DebugOutputToLog::DebugOutputToLog(bool alsoToStandardError) {
  // The flag is captured by value, so the sink holds no pointer to this object.
  port::SetDebugOutputSink([alsoToStandardError](std::string_view text) {
    if (alsoToStandardError) {
      std::fwrite(text.data(), 1, text.size(), stderr);
      std::fflush(stderr);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // Trailing line ends are already trimmed here; the standard error copy keeps them.
    Quovera::QVLog::Instance().Info(std::string(text));
  });
}

DebugOutputToLog::~DebugOutputToLog() { port::SetDebugOutputSink(nullptr); }

}  // namespace Arvendel::View
