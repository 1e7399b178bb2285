/*
 * Stands in for the program's windows on a terminal: the base and main windows do nothing, the
 * alert stores its texts, and the progress view writes lines or JSON. A progress record reaches
 * TerminalProgressViewModel first, which updates its last record and passes the new one to the
 * view; texts and percentages arrive through Update and ShowStatus. TerminalViewFactory builds
 * each view with its view model and keeps plain pointers to the alert and the progress model, so
 * that their state can be read afterwards.
 */
#include "terminalviews.h"

#include <iterator>
#include <ostream>

#include "arvendel/app/switchprogressstep.h"
#include "jsontext.h"
#include "statecodes.h"
#include "port/text.h"
#include "quoveralib/stringtable.h"

namespace Arvendel::Cli {
namespace {

class TerminalBaseWindow : public View::BaseWindow {
 public:
  // Reports success without creating anything, since there is no window to make.
  bool Create() override { return true; }
};

// A record's "stage" is its stage's name (a check's records say "verify"); the number is
// "stageNumber".
std::string RecordJson(const Quovera::SwitchProgress& progress, int percent) {
  const ProgressStep step = StepForProgress(progress);
  const std::string text(step.textId != 0 ? Quovera::LoadText(step.textId) : std::string_view());
  // A record whose step is no update keeps the percentage passed in, which is the last one the
  // view was given.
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

void TerminalAlertView::Show(bool visible) {
  std::lock_guard lock(m_lock);
  m_texts.visible = visible;
  // Hiding does not take this back, so an alert that was shown and closed can still be recognised
  // until ClearTexts.
  if (visible) m_texts.shown = true;
}

void TerminalAlertView::SetTexts(const std::wstring& title, const std::wstring& desc,
                                 const std::optional<std::wstring>& desc1) {
  std::lock_guard lock(m_lock);
  m_texts.title = title;
  m_texts.desc = desc;
  m_texts.desc1 = desc1;
}

AlertTexts TerminalAlertView::Texts() const {
  // Returns a copy made under the lock, so the caller gets title, descriptions and flags from one
  // moment even while the switch's threads go on.
  std::lock_guard lock(m_lock);
  return m_texts;
}

void TerminalAlertView::ClearTexts() {
  std::lock_guard lock(m_lock);
  // Assigning a new value clears both flags along with the texts.
  m_texts = AlertTexts();
}

void TerminalProgressView::Show(bool visible) {
  std::lock_guard lock(m_lock);
  // Showing writes nothing; hiding ends the line only if one is open, so a repeated hide adds no
  // empty line.
  if (!visible && m_lineOpen) {
    m_out << "\n" << std::flush;
    m_lineOpen = false;
  }
}

// Lets the view serve another switch: the clock starts anew with the next download record, and a
// line equal to the last one is printed again. m_lineOpen is kept, because a line still on the
// screen has yet to be ended.
void TerminalProgressView::Reset() {
  std::lock_guard lock(m_lock);
  m_percent = 0;
  m_lastLine.clear();
  m_figures.reset();
  m_downloadStart.reset();
}

void TerminalProgressView::Update(const std::wstring& text, int percent) {
  std::lock_guard lock(m_lock);
  m_percent = percent;
  Draw(port::WideToAcp(text));
}

void TerminalProgressView::ShowStatus(const std::wstring& text) {
  std::lock_guard lock(m_lock);
  Draw(port::WideToAcp(text));
}

void TerminalProgressView::Record(const Quovera::SwitchProgress& progress) {
  std::lock_guard lock(m_lock);
  if (m_display == ProgressDisplay::kJson) {
    m_out << RecordJson(progress, m_percent) << std::flush;
    return;
  }
  // Earlier stages leave the figures unset and the clock stopped, so the elapsed time covers the
  // download and what follows it, not the preparation.
  if (progress.stage < Quovera::StageNumber(Quovera::SwitchStage::kDownloading)) return;
  const auto now = std::chrono::steady_clock::now();
  if (!m_downloadStart) m_downloadStart = now;
  DownloadFigures figures;
  figures.total = progress.files.size();
  figures.done = progress.downloadedFiles.size();
  figures.failed = progress.failedFiles.size();
  figures.bytes = progress.downloadedBytes;
  figures.seconds = std::chrono::duration<double>(now - *m_downloadStart).count();
  m_figures = figures;
}

void TerminalProgressView::Draw(const std::string& status) {
  switch (m_display) {
    case ProgressDisplay::kJson:
      return;
    case ProgressDisplay::kLine:
      // Goes back to the first column and erases the old line before drawing, so nothing of a
      // longer text stays behind.
      m_out << "\r\033[K" << FormatProgressLine(status, m_percent, m_figures) << std::flush;
      m_lineOpen = true;
      return;
    case ProgressDisplay::kLines: {
      // Compared without the figures, which would otherwise make nearly each record a new line;
      // the line written below does carry them.
      const std::string line = FormatProgressLine(status, m_percent, std::nullopt);
      if (line == m_lastLine) return;
      m_lastLine = line;
      m_out << FormatProgressLine(status, m_percent, m_figures) << "\n" << std::flush;
      return;
    }
  }
}

// The base takes ownership while m_view refers to the same object, so the reference holds only as
// long as the base keeps that view.
TerminalProgressViewModel::TerminalProgressViewModel(std::unique_ptr<View::ProgressView> owned,
                                                     TerminalProgressView& view)
    : ProgressViewModel(std::move(owned)), m_view(view) {}

void TerminalProgressViewModel::OnProgressRecord(const Quovera::SwitchProgress& progress) {
  {
    // The lock covers m_last alone and is released before the view takes its own, so the two are
    // never held together here and LastRecord does not wait for terminal output.
    std::lock_guard lock(m_lock);
    Quovera::CatchUp(m_last, progress);
  }
  m_view.Record(progress);
}

void TerminalProgressViewModel::Finish(bool ok) {
  if (ok) Update(GetTitlePrefix() + Quovera::LoadWideText(Quovera::IDS_STAGE_INSTALLED), 100);
  ProgressViewModel::Finish(ok);
}

Quovera::SwitchProgress TerminalProgressViewModel::LastRecord() const {
  std::lock_guard lock(m_lock);
  return m_last;
}

std::unique_ptr<View::BaseWindow> TerminalViewFactory::MakeBaseWindow() {
  return std::make_unique<TerminalBaseWindow>();
}

std::shared_ptr<ViewModel::MainViewModel> TerminalViewFactory::MakeMainViewModel() {
  return std::make_shared<ViewModel::MainViewModel>(std::make_unique<TerminalMainView>());
}

std::shared_ptr<ViewModel::ProgressViewModel> TerminalViewFactory::MakeProgressViewModel() {
  auto view = std::make_unique<TerminalProgressView>(m_out, m_display);
  // Taken before the pointer is moved away. Moving a unique_ptr does not move the view itself, so
  // the reference stays good.
  TerminalProgressView& shown = *view;
  auto viewModel = std::make_shared<TerminalProgressViewModel>(std::move(view), shown);
  // A plain pointer that does not keep the model alive: it is valid only while a holder of the
  // returned shared_ptr remains, and another call replaces it.
  m_progress = viewModel.get();
  return viewModel;
}

std::shared_ptr<ViewModel::AlertViewModel> TerminalViewFactory::MakeAlertViewModel() {
  auto view = std::make_unique<TerminalAlertView>();
  // Must be read before the move below, which leaves the local pointer null. The view then lives
  // and dies with its view model.
  m_alert = view.get();
  return std::make_shared<ViewModel::AlertViewModel>(std::move(view));
}

}  // namespace Arvendel::Cli
