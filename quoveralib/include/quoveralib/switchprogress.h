// The progress record of a switch and its update rules, and the two callbacks of a
// switch. The record is a plain value: the switcher guards it with its progress lock and
// hands copies to the progress callback.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Quovera {

// How far a switch has come. The stage only grows during a switch; 8 or 10 ends it.
enum class SwitchStage : int32_t {
  kInitializing = 0,
  kComparing = 1,
  kCompared = 2,
  kDownloading = 3,
  kDownloaded = 4,
  kInstalling = 5,
  kInstalled = 6,
  kCompleted = 7,
  kFinished = 8,    // final: the switch is over
  kCancelling = 9,
  kCancelled = 10,  // final: the switch is over after a cancellation request
};

constexpr int32_t StageNumber(SwitchStage stage) { return static_cast<int32_t>(stage); }

struct SwitchProgress {
  int32_t stage = StageNumber(SwitchStage::kInitializing);
  // Every file the switch fetches: relative path -> expected MD5 (empty for a version
  // file). Its size is the total that progress is measured against.
  std::map<std::string, std::string> files;
  std::vector<std::string> downloadedFiles;  // in completion order
  std::vector<std::string> failedFiles;      // in completion order
  bool succeeded = true;
  int64_t downloadedBytes = 0;
  // Bytes of changed files taken from their old versions instead of fetched (deltas).
  int64_t savedBytes = 0;

  // stage = max(stage, n); stage 0 also makes succeeded true again.
  void SetStage(int32_t n);
  // One file's result: stage at least Downloading; a non-empty path joins its list.
  void AddFileResult(const std::string& downloadedPath, const std::string& failedPath, int64_t bytes);
  // A file to fetch; a path already listed keeps its first digest.
  void AddFile(const std::string& path, const std::string& digest);
  // Cancellation was requested: stage at least Cancelling.
  void RequestCancel();
  // The switch is over: Cancelled after a cancellation request, else Finished.
  void End(bool result);

  bool IsFinal() const;  // stage Finished or Cancelled
};

// Brings copy up to date with source, a later state of the record copy was taken from.
// The update rules above only ever add to the file table and the two lists, so only what
// was added is copied: a record handed on many times a second stays cheap to copy however
// many files a switch has. A source whose stage is below the copy's, or whose lists are
// shorter, is a later switch's record: it replaces the copy whole.
void CatchUp(SwitchProgress& copy, const SwitchProgress& source);

// Receives a copy of the record on the switch's reporter thread.
using ProgressCallback = std::function<void(const SwitchProgress& progress, void* context)>;
// Runs once on the thread that cancels the switch.
using CancelCallback = std::function<void(void* context)>;

}  // namespace Quovera
