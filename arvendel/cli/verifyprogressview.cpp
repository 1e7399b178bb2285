/*
 * Turns each progress record of a check into output in one of three forms. JSON records are passed
 * straight through, while the two text forms share the percentage and figures computed in Record.
 * The view remembers whether a redrawn line is still open, so that its destructor can end it.
 */
#include "verifyprogressview.h"

#include <ostream>

#include "progressline.h"
#include "verifyreport.h"

namespace Arvendel::Cli {
namespace {

constexpr const char* kStatus = "verifying";

}  // namespace

VerifyProgressView::~VerifyProgressView() {
  if (m_lineOpen) m_out << "\n" << std::flush;
}

void VerifyProgressView::Record(const Quovera::VerifyProgress& progress) {
  if (m_display == ProgressDisplay::kJson) {
    m_out << VerifyProgressJson(progress) << std::flush;
    return;
  }
  // Multiplies before dividing, since whole-number division would otherwise give 0 until the end:
  // 50 of 200 files give 5000 / 200 = 25. An empty list counts as complete and avoids dividing by
  // zero.
  const int percent =
      progress.totalFiles == 0 ? 100 : static_cast<int>(progress.checkedFiles * 100 / progress.totalFiles);
  DownloadFigures figures;
  figures.total = progress.totalFiles;
  // Checked files include the bad ones, so 10 checked with 3 problems show 7 done and 3 failed.
  // The min keeps the result at 0 if problems ever exceed checked files.
  figures.done = progress.checkedFiles - std::min(progress.problems, progress.checkedFiles);
  figures.failed = progress.problems;
  figures.bytes = static_cast<int64_t>(progress.checkedBytes);
  figures.seconds = progress.seconds;
  if (m_display == ProgressDisplay::kLine) {
    // Goes back to the first column and erases the old line, so a shorter text leaves no remains
    // of a longer one.
    m_out << "\r\033[K" << FormatProgressLine(kStatus, percent, figures) << std::flush;
    m_lineOpen = true;
  } else if (percent != m_lastPercent) {
    // m_lastPercent starts at -1, so the first record is printed even at 0 percent.
    m_out << FormatProgressLine(kStatus, percent, figures) << "\n" << std::flush;
  }
  m_lastPercent = percent;
}

}  // namespace Arvendel::Cli
