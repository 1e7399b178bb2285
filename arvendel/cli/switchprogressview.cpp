/*
 * Turns switch records and window texts into terminal output in one of three forms. Record either
 * writes the JSON object at once or stores the download figures, which Draw adds the next time
 * Update or ShowStatus supplies a text. The public methods take m_lock, so output and the shared
 * percentage, figures and line state change together.
 */
#include "switchprogressview.h"

#include <ostream>

#include "arvendel/app/stringtable.h"
#include "arvendel/app/switchprogressstep.h"
#include "jsontext.h"
#include "statecodes.h"

namespace Arvendel::Cli {
namespace {

// A record's "stage" is its stage's name (a check's records say "verify"); the number is
// "stageNumber".
std::string RecordJson(const Quovera::SwitchProgress& progress, int percent) {
  const ProgressStep step = StepForProgress(progress);
  const std::string text(step.textId != 0 ? LoadText(step.textId) : std::string_view());
  // Only an update step brings its own percentage. Other records repeat the last one set: after an
  // update to 40, a status record also says 40.
  if (step.kind == ProgressStep::Kind::kUpdate) percent = step.percent;
  return std::string("{\"stage\":") + JsonString(StageName(progress.stage)) +
         ",\"stageNumber\":" + std::to_string(progress.stage) + ",\"stageText\":" + JsonString(text) +
         ",\"percent\":" + std::to_string(percent) + ",\"files\":" + std::to_string(progress.files.size()) +
         ",\"downloaded\":" + std::to_string(progress.downloadedFiles.size()) +
         ",\"failed\":" + std::to_string(progress.failedFiles.size()) +
         ",\"bytes\":" + std::to_string(progress.downloadedBytes) +
         ",\"savedBytes\":" + std::to_string(progress.savedBytes) +
         ",\"succeeded\":" + (progress.succeeded ? "true" : "false") + "}\n";
}

}  // namespace

void SwitchProgressView::Hide() {
  std::lock_guard lock(m_lock);
  // Only kLine sets this flag, so hiding in the other modes, or hiding twice, writes nothing.
  if (m_lineOpen) {
    m_out << "\n" << std::flush;
    m_lineOpen = false;
  }
}

void SwitchProgressView::Update(const std::string& text, int percent) {
  std::lock_guard lock(m_lock);
  m_percent = percent;
  Draw(text);
}

void SwitchProgressView::ShowStatus(const std::string& text) {
  std::lock_guard lock(m_lock);
  Draw(text);
}

void SwitchProgressView::Record(const Quovera::SwitchProgress& progress) {
  std::lock_guard lock(m_lock);
  if (m_display == ProgressDisplay::kJson) {
    m_out << RecordJson(progress, m_percent) << std::flush;
    return;
  }
  // Stage numbers are compared by order: records before the download neither set figures nor start
  // the clock.
  if (progress.stage < Quovera::StageNumber(Quovera::SwitchStage::kDownloading)) return;
  const auto now = std::chrono::steady_clock::now();
  // The first download record starts the clock and so has 0 seconds; one arriving 2.5 s later has
  // 2.5.
  if (!m_downloadStart) m_downloadStart = now;
  DownloadFigures figures;
  figures.total = progress.files.size();
  figures.done = progress.downloadedFiles.size();
  figures.failed = progress.failedFiles.size();
  figures.bytes = progress.downloadedBytes;
  figures.seconds = std::chrono::duration<double>(now - *m_downloadStart).count();
  m_figures = figures;
}

void SwitchProgressView::Draw(const std::string& status) {
  switch (m_display) {
    case ProgressDisplay::kJson:
      return;
    case ProgressDisplay::kLine:
      // The sequence returns to the first column and erases to the end of the line, so a shorter
      // text leaves no remains of a longer one.
      m_out << "\r\033[K" << FormatProgressLine(status, m_percent, m_figures) << std::flush;
      m_lineOpen = true;
      return;
    case ProgressDisplay::kLines: {
      // The comparison leaves the figures out, because they can change with each record and would
      // then print a line each time. They are written only along with a changed text or
      // percentage.
      const std::string line = FormatProgressLine(status, m_percent, std::nullopt);
      if (line == m_lastLine) return;
      m_lastLine = line;
      m_out << FormatProgressLine(status, m_percent, m_figures) << "\n" << std::flush;
      return;
    }
  }
}

}  // namespace Arvendel::Cli
