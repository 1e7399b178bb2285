/*
 * Turns counters into a status line and decides when and where it appears. Each counter change
 * goes through Update, which drops it if this object is not the current one or the interval has
 * not passed, and otherwise prints what Line builds. Two file-level variables hold the current
 * Progress and whether a terminal line is showing; they have no lock.
 */
#include "progress.h"

#include <cstdio>

#include "port/terminal.h"

namespace kyrrel_tool {
namespace {

constexpr auto kTerminalInterval = std::chrono::milliseconds(100);
constexpr auto kPlainInterval = std::chrono::seconds(5);

Progress* g_current = nullptr;  // the progress whose line is showing
// Set only by the terminal branch of Update, so ClearCurrentLine writes no escape codes when
// output is plain.
bool g_lineShowing = false;

std::string Duration(double seconds) {
  // Rounds to the nearest second before splitting: 59.6 becomes 60 and prints "1:00"; 3725 prints
  // "1:02:05".
  const auto total = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
  return text;
}

}  // namespace

std::string HumanBytes(uint64_t bytes) {
  char text[32];
  if (bytes < 1000)
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  else if (bytes < 1000 * 1000)
    std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  else if (bytes < 1000ull * 1000 * 1000)
    std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else
    std::snprintf(text, sizeof text, "%.2f GB", bytes / 1e9);
  return text;
}

Progress::Progress(std::string stage, uint64_t totalFiles, uint64_t totalBytes, bool enabled)
    : m_stage(std::move(stage)),
      m_totalFiles(totalFiles),
      m_totalBytes(totalBytes),
      m_enabled(enabled),
      m_terminal(port::IsTerminal(port::StandardStream::kOutput)),
      m_start(std::chrono::steady_clock::now()),
      m_lastDrawn(m_start) {
  // The newest enabled Progress takes over the display. A disabled one leaves the current one in
  // place.
  if (m_enabled) g_current = this;
}

Progress::~Progress() {
  // A Progress that was replaced, or never shown, must not erase the line of the one now current.
  if (g_current != this) return;
  ClearCurrentLine();
  g_current = nullptr;
}

double Progress::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void Progress::AddFile(uint64_t bytes, bool failed) {
  // A failed file counts here too, so "10/20 files (2 failed)" means eight succeeded.
  ++m_files;
  m_bytes += bytes;
  if (failed) ++m_failed;
  Update(false);
}

void Progress::SetTotals(uint64_t totalFiles, uint64_t totalBytes) {
  m_totalFiles = totalFiles;
  m_totalBytes = totalBytes;
  Update(false);
}

void Progress::SetPercent(int percent) {
  m_percent = percent;
  Update(false);
}

std::string Progress::Line() const {
  std::string line = m_stage;
  char part[96];
  if (m_percent >= 0) {
    std::snprintf(part, sizeof part, "  %d%%", m_percent);
    line += part;
  }
  if (m_totalFiles != 0) {
    std::snprintf(part, sizeof part, "  %llu/%llu files", static_cast<unsigned long long>(m_files),
                  static_cast<unsigned long long>(m_totalFiles));
    line += part;
    if (m_failed != 0) line += " (" + std::to_string(m_failed) + " failed)";
  }
  const double seconds = Seconds();
  if (m_bytes != 0 || m_totalBytes != 0) {
    line += "  " + HumanBytes(m_bytes);
    if (m_totalBytes != 0) line += "/" + HumanBytes(m_totalBytes);
    // This is the average rate since the start; the first 0.2 seconds are left out because
    // dividing by so little time gives wild figures.
    if (seconds > 0.2) line += "  " + HumanBytes(static_cast<uint64_t>(m_bytes / seconds)) + "/s";
  }
  // Bytes are the preferred measure of completion, then files, then the reported percentage; -1
  // means none is known and suppresses the ETA.
  double fraction = -1;
  if (m_totalBytes != 0)
    fraction = static_cast<double>(m_bytes) / m_totalBytes;
  else if (m_totalFiles != 0)
    fraction = static_cast<double>(m_files) / m_totalFiles;
  else if (m_percent > 0)
    fraction = m_percent / 100.0;
  // Assumes the rest runs at the pace so far: 10 seconds at a fraction of 0.25 gives 10 / 0.25 -
  // 10, so "ETA 0:30".
  if (fraction > 0.01 && fraction < 1 && seconds > 1) line += "  ETA " + Duration(seconds / fraction - seconds);
  return line;
}

void Progress::Update(bool force) {
  if (!m_enabled || g_current != this) return;
  const auto now = std::chrono::steady_clock::now();
  // m_lastDrawn starts at the construction time, so work shorter than one interval draws nothing.
  if (!force && now - m_lastDrawn < (m_terminal ? kTerminalInterval : kPlainInterval)) return;
  m_lastDrawn = now;
  std::string line = Line();
  if (!m_terminal) {
    std::fprintf(stderr, "%s\n", line.c_str());
    return;
  }
  const int columns = port::TerminalColumns(port::StandardStream::kOutput);
  // Stays one column short so the line cannot wrap, since a carriage return would only reach the
  // last row. The cut counts bytes: 80 columns keep at most 79.
  if (columns > 1 && line.size() >= static_cast<size_t>(columns)) line.resize(columns - 1);
  std::fprintf(stdout, "\r\033[K%s", line.c_str());
  std::fflush(stdout);
  g_lineShowing = true;
}

void Progress::ClearCurrentLine() {
  if (!g_lineShowing) return;
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  g_lineShowing = false;
}

void UpgradeProgress::OnUpgradeEnd(bool success, const char* message) {
  if (success) m_progress.SetPercent(100);
  // The text is copied, and a null message is stored as an empty one.
  m_endMessage = message != nullptr ? message : "";
}

}  // namespace kyrrel_tool
