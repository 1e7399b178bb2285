/*
 * Downloads the changed files and the version files of a branch on several threads: into temporary
 * packages, as plain files, or as separate large files. Run turns the lists into items and the
 * items into batches with one package each, runs them as a single loop, and then gives what failed
 * one more pass. An item is taken from the resume store if it is kept there, else built as a
 * delta, else fetched whole. Transfer threads share each batch's state under its own lock, and the
 * packages, large files and failures under m_resultLock. Result moves those lists out, so it comes
 * last.
 */
#include "downloadstage.h"

#include <algorithm>
#include <map>
#include <stop_token>

#include "port/debug_output.h"
#include "port/file.h"
#include "quoveralib/qvexception.h"
#include "quoveralib/qvlog.h"
#include "transferpool.h"
#include "writefailure.h"

namespace Quovera {
namespace {

QVLog& Log() { return QVLog::Instance(); }

// What a new package's creation writes at least: its head and its file table, a sector each.
constexpr uint64_t kNewPackageBytes = 1024;
// The reason handed to Fail when WriteToPackage returns false; any disk-full text has been logged
// there by then.
constexpr const char* kNotWritten = "cannot be written into its temporary package";

}  // namespace

// Succeeds when the first pass ran through with nothing failed, or when the retry pass did. A pass
// that broke without a failed item is not retried, and neither is a cancelled one.
DownloadResult DownloadStage::Run() {
  Pass pass;
  FailedQueue failed;
  m_context.progress.SetStage(SwitchStage::kDownloading);

  std::vector<Item> items;
  // An unknown packer kind ends the stage here, before a package is opened or a byte is fetched.
  if (!CollectItems(items)) return Result(false);
  std::vector<std::pair<std::string, std::string>> versionFiles;
  for (const Item& item : items) {
    if (item.digest.empty()) versionFiles.emplace_back(item.path, "");  // a difference has a digest
  }
  m_context.progress.AddFiles(SwitchStage::kDownloading, versionFiles);
  // Nothing to download is a success of its own: without items no package opens, pass.started
  // would stay false and the check after the batches would report failure.
  if (items.empty()) {
    m_context.progress.SetStage(SwitchStage::kDownloaded);
    return Result(true);
  }

  std::vector<Batch> batches = MakeBatches(std::move(items));
  bool completed = false;
  {
    // The callback refers to pass, so it lives in this inner scope: its destructor waits for a
    // call running on another thread, and pass.broken is settled before it is read below. If stop
    // was already requested, the constructor calls it at once.
    std::stop_callback onCancel(m_context.token, [&pass] { pass.broken = true; });
    completed = RunBatches("temp", batches, pass, failed);
  }
  bool downloaded = false;
  if (pass.started && !pass.broken && completed && failed.empty()) {
    m_context.progress.SetStage(SwitchStage::kDownloaded);
    downloaded = true;
  } else if (!failed.empty() && !m_context.token.stop_requested()) {
    downloaded = RetryPass(failed);
  }
  if (m_delta.Files() != 0) {
    Log().Info("[VersionSwitcher::Download] Deltas saved " + std::to_string(m_delta.SavedBytes()) + " bytes in " +
               std::to_string(m_delta.Files()) + " files");
  }
  const ResumeStore& resume = m_context.resume;
  Log().Info("[VersionSwitcher::Download] Reused " + std::to_string(resume.ReusedFiles()) + " files (" +
             std::to_string(resume.ReusedBytes()) + " bytes) an earlier switch downloaded and checked");
  return Result(downloaded);
}

// Moves the collected lists into the result and leaves the members spent, so each way out of Run
// calls it just once. Failures come out in path order, one per path, because m_failures is keyed
// by path.
DownloadResult DownloadStage::Result(bool complete) {
  std::lock_guard lock(m_resultLock);
  DownloadResult result{complete, std::move(m_packages), std::move(m_large), {}};
  for (auto& [path, failure] : m_failures) result.failures.push_back(std::move(failure));
  m_failures.clear();
  return result;
}

// Fills items with the differences first and the version files after them, an order MakeBatches
// depends on. Returns false when some item has a packer kind that is neither default nor Brannox
// and is not large either.
bool DownloadStage::CollectItems(std::vector<Item>& items) {
  const PackerKinds& kinds = m_context.kinds;
  // The differences stay Compare's: Extract checks every download against them and names
  // them in the install marker.
  const FeatureMap& differences = m_differences;
  std::vector<std::string> versionFiles;
  for (const std::string& file : m_context.branch.VersionFiles) {
    // A version file that is also a difference stays a difference, so that it keeps its digest to
    // be checked against. A version file listed twice is taken once.
    if (differences.count(file) == 0 && std::find(versionFiles.begin(), versionFiles.end(), file) == versionFiles.end()) {
      versionFiles.push_back(file);
    }
  }
  items.reserve(differences.size() + versionFiles.size());
  for (const auto& [path, digest] : differences) items.push_back({path, digest});
  for (std::string& file : versionFiles) items.push_back({std::move(file), ""});
  // Kind -> (files, first file) of the kinds no file can be placed by.
  std::map<std::string, std::pair<size_t, std::string>> unknown;
  for (const Item& item : items) {
    const std::string kind = kinds.KindOf(item.path);
    if (kind == kPackerDefault || kind == kPackerBrannox || kinds.IsLarge(item.path)) continue;
    auto& [count, first] = unknown[kind];
    // The old count is tested, so the path is stored for the first file of a kind only; later ones
    // just raise the count. The log then has one line per kind instead of one per file.
    if (count++ == 0) first = item.path;
  }
  for (const auto& [kind, files] : unknown) {
    Log().Error("[VersionSwitcher::Download] Unknown packer kind " + QuotedName(kind) + " for " +
                std::to_string(files.first) + " files, the first " + QuotedName(files.second));
  }
  return unknown.empty();
}

// Cuts the items into batches of batchSize (zero counts as one) and lets the version files
// overfill the last. With a size of 100, 200 differences and 3 version files give batches of 100
// and 103. This works only while the version files, known by their empty digest, are at the end of
// items.
std::vector<DownloadStage::Batch> DownloadStage::MakeBatches(std::vector<Item> items) const {
  const size_t size = std::max<size_t>(m_context.options.batchSize, 1);
  std::vector<Batch> batches;
  // The version files stay in the last batch, as many as there are.
  const size_t differences = items.size() - std::count_if(items.begin(), items.end(), [](const Item& item) {
                                               return item.digest.empty();
                                             });
  for (size_t i = 0; i < items.size(); ++i) {
    // For a version file i is not below differences, so it opens a batch only when there is none
    // yet, that is when there are no differences at all.
    if (batches.empty() || (i < differences && batches.back().items.size() >= size)) batches.emplace_back();
    batches.back().items.push_back(std::move(items[i]));
  }
  return batches;
}

// Opens, fills and closes one package per batch. The work list holds pointers into batches, so
// neither batches nor their items may be resized or moved until RunTransfers is back.
bool DownloadStage::RunBatches(const std::string& base, std::vector<Batch>& batches, Pass& pass, FailedQueue& failed) {
  // Every item of every batch, run as one loop over the transfer threads in batch order,
  // so that all transfers stay busy to the end.
  std::vector<BatchState> states(batches.size());
  std::vector<std::pair<const Item*, size_t>> work;
  for (size_t i = 0; i < batches.size(); ++i) {
    Batch& batch = batches[i];
    batch.package = m_context.temp.Package(base, i);
    // The place in m_packages is not the batch number: after three batches of the first pass, the
    // first retry batch has i 0 but package index 3.
    batch.packageIndex = AddTempPackage(batch.package);
    // Set for each batch before a thread starts, since the count falling to zero is what closes
    // the package.
    states[i].left = batch.items.size();
    for (const Item& item : batch.items) work.emplace_back(&item, i);
  }
  const bool completed =
      RunTransfers(work.size(), m_context.options.transferParallelism, m_context.token, [&](size_t w) {
        const auto& [item, i] = work[w];
        if (OpenOnce(batches[i], states[i], pass)) RunDownload(*item, batches[i], failed);
        // Whichever thread finishes the batch's last item closes the package, while other batches
        // go on. An item whose package did not open is counted down as well; Close then does
        // nothing.
        if (--states[i].left == 0) Close(batches[i], states[i]);
      });
  // The outcome of each batch is told in batch order, as if each had closed here.
  for (size_t i = 0; i < batches.size(); ++i) {
    BatchState& state = states[i];
    if (!state.opened) continue;
    if (pass.broken) Log().Error("[VersionSwitcher::Download] Rundownload cancelled");
    // Reached when the loop ended before all items of the batch had run, so that left never came
    // to zero and no thread closed the package.
    if (!state.closed) Close(batches[i], state);
    if (state.closeFailed) pass.broken = true;
    if (pass.broken) Log().Error("[VersionSwitcher::Download] Close temp vfs failed");
  }
  return completed;
}

// The first thread to come opens the package while the others wait at the lock; they then get the
// same answer from state.opened. A failed opening is not tried again and breaks the whole pass.
bool DownloadStage::OpenOnce(const Batch& batch, BatchState& state, Pass& pass) {
  std::lock_guard lock(state.lock);
  if (state.tried) return state.opened;
  state.tried = true;
  if (!m_context.bridge.OpenVFS(batch.package)) {
    pass.broken = true;
    Log().Error("[VersionSwitcher::Download] Open temp vfs failed");
    if (const std::string full = DiskFullText(FolderOf(batch.package), kNewPackageBytes); !full.empty()) {
      Log().Error("[VersionSwitcher::Download] " + full);
    }
    return false;
  }
  state.opened = true;
  pass.started = true;
  return true;
}

// Can be called more than once and for a package that never opened: only the first call after a
// successful opening closes it.
void DownloadStage::Close(const Batch& batch, BatchState& state) {
  std::lock_guard lock(state.lock);
  if (!state.opened || state.closed) return;
  state.closed = true;
  state.closeFailed = !m_context.bridge.CloseVFS(batch.package);
  // What Extract checks the package against: nothing changes it once it is closed.
  if (!state.closeFailed) {
    // The size is taken after closing, when the package is complete; a size that cannot be read is
    // recorded as 0.
    SetTempPackageSize(batch.packageIndex, port::FileSizeOf(batch.package.c_str()).value_or(0));
  }
}

// Turns every exception into a failure of this one item, so that none leaves the work function and
// the item still gets its retry. QVException is caught first because its reason comes from
// Message() and not what().
void DownloadStage::RunDownload(const Item& item, const Batch& batch, FailedQueue& failed) {
  port::OutputDebugText("RunDownload on: " + item.path + "\n");
  try {
    DownloadItem(item, batch, failed);
  } catch (const QVException& exception) {
    Log().Error(std::string("Exception occurred in RunDownload! Error: ") + exception.what());
    Fail(item, failed, exception.Message());
  } catch (const std::exception& exception) {
    Log().Error(std::string("Exception occurred in RunDownload! Error: ") + exception.what());
    Fail(item, failed, exception.what());
  } catch (...) {
    Log().Error("Exception occurred in RunDownload! Error: an exception of an unknown kind");
    Fail(item, failed, "an exception of an unknown kind");
  }
}

// Tries the cheapest source first: kept bytes, then a delta, then the whole object. Default-kind
// and large files leave for FetchFile at the start, and a package file joins them once its size
// turns out to be above the memory limit. Each path ends in Arrived or Fail, except a cancelled
// one, which reports neither.
void DownloadStage::DownloadItem(const Item& item, const Batch& batch, FailedQueue& failed) {
  const PackerKinds& kinds = m_context.kinds;
  const std::string kind = kinds.KindOf(item.path);
  if (kind == kPackerDefault) return FetchFile(item, m_context.temp.PlainFile(item.path), false, failed);
  if (kinds.IsLarge(item.path)) return DownloadLarge(item, failed);

  ResumeStore& resume = m_context.resume;
  const bool keepable = ResumeStore::Keepable(item.digest);
  const uint64_t memoryLimit = m_context.options.memoryDownloadLimit;
  uint64_t keptSize = 0;
  if (keepable && resume.Find(item.digest, keptSize)) {
    // Kept bytes too many to hold in memory take the large files' way, as a download would.
    if (keptSize > memoryLimit) return DownloadLarge(item, failed);
    std::vector<char> kept;
    // Kept bytes that do not pass the check are no failure; the item goes on to the delta and the
    // whole download.
    if (resume.ReadVerified(item.digest, kept)) {
      if (!WriteToPackage(item, batch, kept.data(), static_cast<uint32_t>(kept.size()))) {
        return Fail(item, failed, kNotWritten);
      }
      resume.CountReused(kept.size());
      // Zero, because nothing was fetched in this run; CountReused has the size.
      return Arrived(item.path, 0);
    }
  }

  std::string assembled;
  const DeltaDownload::Outcome delta = m_delta.ToMemory(item.path, item.digest, memoryLimit, assembled);
  if (delta.cancelled) return;
  if (delta.tooLarge) return DownloadLarge(item, failed);
  if (delta.done) {
    const uint32_t size = static_cast<uint32_t>(assembled.size());
    // Kept before the package is written, so that bytes already paid for are not lost with a
    // package write that fails.
    if (const std::error_code error = resume.KeepBytes(item.digest, assembled.data(), size)) {
      const std::string text = WriteFailureText(FolderOf(resume.Folder()), size, error);
      Log().Error("[VersionSwitcher::Download] " + text);
      return Fail(item, failed, text);
    }
    if (!WriteToPackage(item, batch, assembled.data(), size)) return Fail(item, failed, kNotWritten);
    return Arrived(item.path, delta.fetched);
  }

  ClientBuffer buffer;
  const FetchResult result =
      m_context.downloader.ToBuffer(ObjectKey(item), buffer, item.digest, FailureLine::kQuiet);
  if (result.cancelled) return;
  // A package file too large to hold in memory takes the large files' way into its package.
  if (result.tooLarge) return DownloadLarge(item, failed);
  if (!result.Succeeded()) return Fail(item, failed, result.failure);
  if (keepable) {
    if (const std::error_code error = resume.KeepBytes(item.digest, buffer.data, buffer.size)) {
      const std::string text = WriteFailureText(FolderOf(resume.Folder()), buffer.size, error);
      Log().Error("[VersionSwitcher::Download] " + text);
      return Fail(item, failed, text);
    }
  }
  const bool written = WriteToPackage(item, batch, buffer.data, buffer.size);
  buffer.Release();
  if (!written) return Fail(item, failed, kNotWritten);
  // A delta that was given up may have fetched ranges already, and they count: 300 bytes of delta
  // and 1000 of the whole file report 1300.
  Arrived(item.path, result.bytes + delta.fetched);
}

bool DownloadStage::WriteToPackage(const Item& item, const Batch& batch, const char* data, uint32_t size) {
  const bool written = m_context.bridge.WriteFileToVFS(batch.package, data, size, item.path);
  Log().Info("Write to vfs: " + batch.package + " result: " + (written ? "1" : "0"));
  if (!written) {
    if (const std::string full = DiskFullText(FolderOf(batch.package), size); !full.empty()) {
      Log().Error("[VersionSwitcher::Download] " + full);
    }
  }
  // The directory is noted only after a successful write, so the package's list names no directory
  // it holds nothing of.
  if (written) AddPackedDirectory(batch.packageIndex, std::string(PackerKinds::TopDirectory(item.path)));
  return written;
}

void DownloadStage::DownloadLarge(const Item& item, FailedQueue& failed) {
  FetchFile(item, m_context.temp.LargeFile(item.path), true, failed);
}

// Puts a file on disk at target, for default-kind files and large ones alike; large decides only
// whether it is also listed in m_large. A kept file is placed if it verifies, otherwise a delta is
// tried and then the whole download.
void DownloadStage::FetchFile(const Item& item, const std::string& target, bool large, FailedQueue& failed) {
  ResumeStore& resume = m_context.resume;
  const bool keepable = ResumeStore::Keepable(item.digest);
  uint64_t keptSize = 0;
  int64_t downloaded = 0;
  if (keepable && resume.Find(item.digest, keptSize) && resume.Verify(item.digest)) {
    if (const std::error_code error = resume.Place(item.digest, target)) {
      const std::string text = WriteFailureText(FolderOf(target), keptSize, error);
      Log().Error("[VersionSwitcher::Download] " + text);
      return Fail(item, failed, text);
    }
    resume.CountReused(keptSize);
  } else {
    const DeltaDownload::Outcome delta = m_delta.ToFile(item.path, item.digest, target);
    if (delta.cancelled) return;
    downloaded = delta.fetched;
    if (!delta.done) {
      const FetchResult result =
          m_context.downloader.ToFile(ObjectKey(item), target, item.digest, FailureLine::kQuiet);
      if (result.cancelled) return;
      if (!result.Succeeded()) return Fail(item, failed, result.failure);
      downloaded += result.bytes;
    }
    // The checked file is kept under its digest too (a link where the file system has them).
    if (keepable) {
      // Not being able to keep the copy fails the item, even though target is already in place.
      if (const std::error_code error = resume.KeepCopyOf(target, item.digest)) {
        const std::string text = WriteFailureText(FolderOf(resume.Folder()), static_cast<uint64_t>(downloaded), error);
        Log().Error("[VersionSwitcher::Download] " + text);
        return Fail(item, failed, text);
      }
    }
  }
  if (large) AddLargeDownload(item.path, item.digest);
  Arrived(item.path, downloaded);
}

// No separator is put between the two, so the branch path has to end with its own.
std::string DownloadStage::ObjectKey(const Item& item) const { return m_context.branch.Path + item.path; }

// Records the cause and queues the item for the next pass. A second failure of the same path
// replaces the first, so the result shows the latest cause.
void DownloadStage::Fail(const Item& item, FailedQueue& failed, const std::string& reason) {
  {
    std::lock_guard lock(m_resultLock);
    m_failures[item.path] = {item.path, ObjectKey(item), reason};
  }
  failed.push(item);
  m_context.progress.ReportFileResult("", item.path, 0);
}

void DownloadStage::Arrived(const std::string& path, int64_t bytes) {
  {
    std::lock_guard lock(m_resultLock);
    // Clears the failure an earlier pass left for this path; without it a file that arrived on
    // retry would still be listed as failed.
    m_failures.erase(path);
  }
  m_context.progress.ReportFileResult(path, "", bytes);
}

// Hands out an index and not a reference, since later additions may move the vector's elements.
// Indexes hold because packages are only appended until Result takes the list.
size_t DownloadStage::AddTempPackage(const std::string& path) {
  std::lock_guard lock(m_resultLock);
  m_packages.push_back({path, {}});
  return m_packages.size() - 1;
}

void DownloadStage::AddPackedDirectory(size_t package, const std::string& directory) {
  std::lock_guard lock(m_resultLock);
  m_packages.at(package).directories.insert(directory);
}

void DownloadStage::SetTempPackageSize(size_t package, uint64_t size) {
  std::lock_guard lock(m_resultLock);
  m_packages.at(package).size = size;
}

void DownloadStage::AddLargeDownload(const std::string& path, const std::string& digest) {
  std::lock_guard lock(m_resultLock);
  m_large.push_back({path, digest});
}

// Gives each failed item one more try, in new packages under the base name "retry". Items come in
// the order they failed, so version files may be anywhere among them and are batched like the
// rest, without MakeBatches.
bool DownloadStage::RetryPass(FailedQueue& failed) {
  std::vector<Item> items;
  for (Item item; failed.try_pop(item);) items.push_back(std::move(item));
  std::vector<Batch> batches;
  const size_t size = std::max<size_t>(m_context.options.batchSize, 1);
  for (Item& item : items) {
    if (batches.empty() || batches.back().items.size() >= size) batches.emplace_back();
    batches.back().items.push_back(std::move(item));
  }
  // A fresh Pass, so that a broken or started flag from the first one does not decide this one. A
  // cancellation is still seen, as the stop callback below also fires for a stop requested
  // earlier.
  Pass pass;
  FailedQueue stillFailing;
  bool completed = false;
  {
    std::stop_callback onCancel(m_context.token, [&pass] { pass.broken = true; });
    completed = RunBatches("retry", batches, pass, stillFailing);
  }
  if (pass.started && !pass.broken && completed && stillFailing.empty()) {
    m_context.progress.SetStage(SwitchStage::kDownloaded);
    return true;
  }
  // The failure list names each of these once, by object key and cause.
  for (Item item; stillFailing.try_pop(item);) {
    Log().QuietError("[VersionSwitcher::Download]  Download failed: " + item.path);
  }
  return false;
}

}  // namespace Quovera
