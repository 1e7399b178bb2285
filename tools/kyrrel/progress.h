// Progress of long work. When standard output is a terminal, one line there is redrawn
// in place (at most ten times a second): stage, files done/total and failed, bytes,
// rate and time left. Otherwise a plain line goes to standard error at most every five
// seconds, so that logs and piped results stay clean. One Progress is shown at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "kyrrel/vfs.h"

namespace kyrrel_tool {

class Progress {
 public:
  // totalBytes 0: the byte part is left out. enabled false: shows nothing (--json).
  Progress(std::string stage, uint64_t totalFiles, uint64_t totalBytes, bool enabled = true);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void AddFile(uint64_t bytes, bool failed = false);
  void SetTotals(uint64_t totalFiles, uint64_t totalBytes);
  // For work that reports a percentage instead of files.
  void SetPercent(int percent);
  uint64_t FilesDone() const { return m_files; }
  uint64_t FilesFailed() const { return m_failed; }
  uint64_t BytesDone() const { return m_bytes; }
  double Seconds() const;

  // Removes the redrawn line, if one is showing, so that other output starts on a clean
  // line; the next update draws it again.
  static void ClearCurrentLine();

 private:
  void Update(bool force);
  std::string Line() const;

  std::string m_stage;
  uint64_t m_totalFiles;
  uint64_t m_totalBytes;
  uint64_t m_files = 0;
  uint64_t m_failed = 0;
  uint64_t m_bytes = 0;
  int m_percent = -1;
  bool m_enabled;
  bool m_terminal;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastDrawn;
};

// The library's upgrade progress receiver, driving a Progress.
class UpgradeProgress final : public IUpgradeProgress {
 public:
  explicit UpgradeProgress(Progress& progress) : m_progress(progress) {}
  void OnUpgradeBegin() override {}
  void OnUpgradeProgress(int percent) override { m_progress.SetPercent(percent); }
  void OnUpgradeEnd(bool success, const char* message) override;
  const std::string& EndMessage() const { return m_endMessage; }

 private:
  Progress& m_progress;
  std::string m_endMessage;
};

// "12.3 MB", "512 B": sizes for people.
std::string HumanBytes(uint64_t bytes);

}  // namespace kyrrel_tool
