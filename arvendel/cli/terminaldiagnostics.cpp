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

// A record as one terminal line: the log keeps it whole, but a failed download's text
// carries the response's headers after a blank line, and other parts on lines of their own.
std::string TerminalLine(const std::string& text) {
  std::string line;
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(begin, end - begin);
    while (!part.empty() && (part.back() == '\r' || part.back() == ' ')) part.pop_back();
    begin = end + 1;
    if (part.empty()) {
      if (line.empty()) continue;
      break;  // the headers follow a blank line
    }
    line += (line.empty() ? "" : "; ") + part;
  }
  return line;
}

}  // namespace

TerminalDiagnostics::TerminalDiagnostics(bool verbose, bool echoProblems) {
  // Without a log folder every record reaches standard error already.
  const bool echo = !Quovera::QVLog::Instance().Directory().empty();
  m_observer = Quovera::QVLog::Instance().AddObserver(
      [this, verbose, echo, echoProblems](Quovera::LogLevel level, const std::string& record) {
        const std::string text = TerminalLine(record);
        // Quiet errors stay in the log only: they are neither errors nor warnings of the run.
        if (level == Quovera::LogLevel::kError || level == Quovera::LogLevel::kWarning) {
          std::lock_guard lock(m_lock);
          (level == Quovera::LogLevel::kError ? m_errors : m_warnings).push_back(text);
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
  // The observer captures this, so it must be gone before m_errors and m_lock are destroyed.
  Quovera::QVLog::Instance().RemoveObserver(m_observer);
}

std::vector<std::string> TerminalDiagnostics::Errors() const {
  std::lock_guard lock(m_lock);
  return m_errors;
}

std::vector<std::string> TerminalDiagnostics::Warnings() const {
  std::lock_guard lock(m_lock);
  return m_warnings;
}

void TerminalDiagnostics::ClearErrors() {
  std::lock_guard lock(m_lock);
  m_errors.clear();
  m_warnings.clear();
}

}  // namespace Arvendel::Cli
