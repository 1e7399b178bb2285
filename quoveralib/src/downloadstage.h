// The download stage: fetches every difference and the branch's version files, in
// batches of at most SwitchOptions::batchSize in path order (the version files in the
// last), each batch with its own temporary package for its packed files. Plain files go
// to the plain folder, large files (and package files above the memory limit) to the
// large folder. Files that fail get one retry pass of their own. Every file with a digest
// is kept in the resume store once checked, and taken from there when a switch before
// this one already fetched it. A changed file with a block map is first made from its old
// version where it can be (see deltadownload.h).
#pragma once

#include <tbb/concurrent_queue.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "deltadownload.h"
#include "quoveralib/featurelist.h"
#include "switchcontext.h"

namespace Quovera {

// What the download stage leaves for the extract stage, and what did not arrive.
struct DownloadResult {
  bool complete = false;  // every file arrived (also when there was nothing to fetch)
  std::vector<TempPackage> packages;  // in the order the batches made them
  std::vector<LargeDownload> large;   // in the order they arrived
  std::vector<FileFailure> failures;  // the files that failed and never arrived, by path
};

class DownloadStage {
 public:
  // differences: Compare's result, which must outlive the stage.
  DownloadStage(const SwitchContext& context, const FeatureMap& differences)
      : m_context(context), m_differences(differences), m_delta(context) {}
  DownloadResult Run();

 private:
  struct Item {
    std::string path;
    std::string digest;  // "" for a version file
  };
  struct Batch {
    std::vector<Item> items;
    std::string package;
    size_t packageIndex = 0;  // in m_packages
  };
  // A batch's temporary package is opened by the first of its items to start and closed
  // by the last to finish: an open package holds write buffers of its own, so only the
  // batches in flight (one or two, whatever the number of files) keep a package open.
  struct BatchState {
    std::mutex lock;  // guards the flags below
    bool tried = false;   // opening was tried
    bool opened = false;
    bool closed = false;
    bool closeFailed = false;
    std::atomic<size_t> left{0};  // items not finished
  };
  // Both flags only ever go from false to true.
  struct Pass {
    std::atomic<bool> started{false};  // some batch opened its temporary package
    std::atomic<bool> broken{false};   // cancelled, or a temporary package failed to open or close
  };
  using FailedQueue = tbb::concurrent_queue<Item>;

  // The differences and the version files not among them, in batch order; false after
  // one ERROR line per packer kind the stage cannot place.
  bool CollectItems(std::vector<Item>& items);
  std::vector<Batch> MakeBatches(std::vector<Item> items) const;
  // Runs every batch; true when every item was taken (no cancellation stopped the loop).
  bool RunBatches(const std::string& base, std::vector<Batch>& batches, Pass& pass, FailedQueue& failed);
  // Opens the batch's package unless that was tried already; whether it is open.
  bool OpenOnce(const Batch& batch, BatchState& state, Pass& pass);
  void Close(const Batch& batch, BatchState& state);
  void RunDownload(const Item& item, const Batch& batch, FailedQueue& failed);
  void DownloadItem(const Item& item, const Batch& batch, FailedQueue& failed);
  // Downloads into the large folder, for the extract stage to put into its package.
  void DownloadLarge(const Item& item, FailedQueue& failed);
  // Puts the item's file at target: a kept download that still has its digest, else a
  // new download (kept first when it has a digest). large: a file for the large folder.
  void FetchFile(const Item& item, const std::string& target, bool large, FailedQueue& failed);
  // Writes a packed file into its batch's temporary package.
  bool WriteToPackage(const Item& item, const Batch& batch, const char* data, uint32_t size);
  std::string ObjectKey(const Item& item) const;
  // Queues item for the retry pass and notes why it failed.
  void Fail(const Item& item, FailedQueue& failed, const std::string& reason);
  // Reports path as arrived with bytes; it is no longer a failure.
  void Arrived(const std::string& path, int64_t bytes);
  bool RetryPass(FailedQueue& failed);

  // What the transfer threads collect for the result. Thread-safe.
  size_t AddTempPackage(const std::string& path);
  void AddPackedDirectory(size_t package, const std::string& directory);
  void SetTempPackageSize(size_t package, uint64_t size);
  void AddLargeDownload(const std::string& path, const std::string& digest);
  DownloadResult Result(bool complete);

  const SwitchContext& m_context;
  const FeatureMap& m_differences;
  DeltaDownload m_delta;  // changed files made from their old versions where maps allow

  std::mutex m_resultLock;  // guards the three below
  std::vector<TempPackage> m_packages;
  std::vector<LargeDownload> m_large;
  std::map<std::string, FileFailure> m_failures;  // by path; a file that arrives leaves it
};

}  // namespace Quovera
