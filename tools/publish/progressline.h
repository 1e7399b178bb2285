// The progress of a long publish on standard error: nothing for the first second (short
// publishes stay quiet), then one line redrawn in place on a terminal, or a plain line
// every few seconds otherwise.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>

#include "branchpublisher.h"

namespace publish {

class ProgressLine {
 public:
  explicit ProgressLine(std::FILE* out);
  // Thread-safe.
  void Show(const PublishProgress& progress);
  // Ends a redrawn line, if one was drawn.
  void Finish();

 private:
  std::FILE* m_out;
  bool m_terminal;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_last;
  bool m_drawn = false;
  std::mutex m_lock;
};

}  // namespace publish
