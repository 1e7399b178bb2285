// Writes the progress of a switch to the terminal as the switch's progress window shows
// it: the window's text and percentage as one redrawn line or plain lines, with the
// download's figures; or one JSON object per progress record. Called from the engine's
// threads; it takes a lock of its own.
#pragma once

#include <chrono>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>

#include "progressline.h"
#include "quoveralib/switchprogress.h"

namespace Arvendel::Cli {

// How the progress of a switch or a check is written.
enum class ProgressDisplay {
  kLine,   // one line redrawn in place (standard output is a terminal)
  kLines,  // a plain line whenever the status text or the percentage changes
  kJson,   // one JSON object per delivered progress record
};

class SwitchProgressView {
 public:
  SwitchProgressView(std::ostream& out, ProgressDisplay display) : m_out(out), m_display(display) {}

  // The window's text with a percentage (text is UTF-8).
  void Update(const std::string& text, int percent);
  // The window's text; the percentage stays.
  void ShowStatus(const std::string& text);
  // Ends a redrawn line: the window is hidden.
  void Hide();
  // A progress record of the switch, before the window shows it.
  void Record(const Quovera::SwitchProgress& progress);

 private:
  void Draw(const std::string& status);  // REQUIRES: m_lock held

  std::ostream& m_out;
  const ProgressDisplay m_display;
  std::mutex m_lock;
  int m_percent = 0;
  std::string m_lastLine;   // kLines: what was written last (without the figures)
  bool m_lineOpen = false;  // kLine: a line is drawn and not ended
  std::optional<DownloadFigures> m_figures;
  std::optional<std::chrono::steady_clock::time_point> m_downloadStart;
};

}  // namespace Arvendel::Cli
