#include "terminaldiagnostics.h"

#include <iostream>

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
    case Quovera::LogLevel::kQuietError:
      return "ERROR";
  }
  return "";
}

}  // namespace

TerminalDiagnostics::TerminalDiagnostics(bool verbose, bool echoProblems) {
  // Without a log folder every record reaches standard error already.
  const bool echo = !Quovera::QVLog::Instance().Directory().empty();
  m_observer = Quovera::QVLog::Instance().AddObserver(
      [this, verbose, echo, echoProblems](Quovera::LogLevel level, const std::string& text) {
        if (level == Quovera::LogLevel::kError) {
          std::lock_guard lock(m_lock);
          m_errors.push_back(text);
        }
        const bool problem = level == Quovera::LogLevel::kWarning || level == Quovera::LogLevel::kError;
        if (echo && (verbose || (echoProblems && problem))) {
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

std::vector<std::string> TerminalDiagnostics::Errors() const {
  std::lock_guard lock(m_lock);
  return m_errors;
}

void TerminalDiagnostics::ClearErrors() {
  std::lock_guard lock(m_lock);
  m_errors.clear();
}

}  // namespace Arvendel::Cli
