// Writes the progress of a check of the game to the terminal, as the switch's progress
// window does: one redrawn line, plain lines when the percentage changes, or one JSON
// object per record. Called from the hashing threads, one call at a time.
#pragma once

#include <iosfwd>
#include <string>

#include "quoveralib/gameverifier.h"
#include "switchprogressview.h"

namespace Arvendel::Cli {

class VerifyProgressView {
 public:
  VerifyProgressView(std::ostream& out, ProgressDisplay display) : m_out(out), m_display(display) {}
  // Ends a redrawn line.
  ~VerifyProgressView();
  VerifyProgressView(const VerifyProgressView&) = delete;
  VerifyProgressView& operator=(const VerifyProgressView&) = delete;

  void Record(const Quovera::VerifyProgress& progress);

 private:
  std::ostream& m_out;
  const ProgressDisplay m_display;
  int m_lastPercent = -1;
  bool m_lineOpen = false;
};

}  // namespace Arvendel::Cli
