#include "terminaldiagnostics.h"

#include <iostream>
#include <string>

#include "port/debug_output.h"
#include "quoveralib/qvlog.h"

namespace Arvendel::Cli {
namespace {

const char* LevelName(Quovera::LogLevel level) {
  switch (level) {
    case Quovera::LogLevel::kInfo:
      return "INFO";
    case Quovera::LogLevel::kWarning:
      return "WARNING";
    case Quovera::LogLevel::kError:
      return "ERROR";
  }
  return "";
}

}  // namespace

TerminalDiagnostics::TerminalDiagnostics(bool verbose) {
  // Without a log folder every record reaches standard error already.
  const bool echo = !Quovera::QVLog::Instance().Directory().empty();
  m_observer = Quovera::QVLog::Instance().AddObserver([verbose, echo](Quovera::LogLevel level, const std::string& text) {
    if (echo && (verbose || level != Quovera::LogLevel::kInfo)) {
      std::cerr << LevelName(level) << " " << text << "\n" << std::flush;
    }
  });
  port::SetDebugOutputSink([](std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    Quovera::QVLog::Instance().Info(std::string(text));
  });
}

TerminalDiagnostics::~TerminalDiagnostics() {
  port::SetDebugOutputSink(nullptr);
  Quovera::QVLog::Instance().RemoveObserver(m_observer);
}

}  // namespace Arvendel::Cli
