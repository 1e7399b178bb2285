/*
 * Throttles publish progress reports, which may come from several threads, by steady-clock time
 * and prints them as one status line, holding a lock around the timing state and the output.
 */
#include "progressline.h"

#include <unistd.h>

namespace publish {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuietTime = std::chrono::seconds(1);
constexpr auto kTerminalInterval = std::chrono::milliseconds(200);
constexpr auto kLogInterval = std::chrono::seconds(5);

}  // namespace

ProgressLine::ProgressLine(std::FILE* out)
    : m_out(out), m_terminal(isatty(fileno(out)) == 1), m_start(Clock::now()), m_last(m_start) {}

void ProgressLine::Show(const PublishProgress& progress) {
  std::lock_guard lock(m_lock);
  const Clock::time_point now = Clock::now();
  const bool last = progress.filesDone == progress.files;
  if (now - m_start < kQuietTime) return;
  // The report that completes the files skips this wait, and so does the first one drawn: m_last
  // still holds the start time then, so without m_drawn a log would stay empty for five seconds.
  if (!last && now - m_last < (m_terminal ? kTerminalInterval : kLogInterval) && m_drawn) return;
  m_last = now;
  // A tree of empty files has zero bytes, which would divide 0 by 0.
  const double percent = progress.bytes == 0
                             ? 100.0
                             : 100.0 * static_cast<double>(progress.bytesDone) / static_cast<double>(progress.bytes);
  std::fprintf(m_out, "%sfiles %zu/%zu  %.1f/%.1f MB  %.0f%%%s", m_terminal ? "\r" : "", progress.filesDone,
               progress.files, static_cast<double>(progress.bytesDone) / 1e6, static_cast<double>(progress.bytes) / 1e6,
               percent, m_terminal ? "\033[K" : "\n");
  std::fflush(m_out);
  m_drawn = true;
}

void ProgressLine::Finish() {
  std::lock_guard lock(m_lock);
  if (m_drawn && m_terminal) std::fputc('\n', m_out);
  m_drawn = false;
}

}  // namespace publish
