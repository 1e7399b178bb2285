#include "quoveralib/gameverifier.h"

#include <tbb/enumerable_thread_specific.h>
#include <kyrrel/vfs.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "batchedfileread.h"
#include "md5batch.h"
#include "packagereader.h"
#include "packerkinds.h"
#include "port/regular_file.h"
#include "quoveralib/pathrules.h"
#include "qvdifffilter.h"
#include "qvpacker.h"
#include "storageclient/digest.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// A game package of a packed directory and what the library found in it.
struct GamePackage {
  std::string path;          // relative to the game folder
  std::string file;          // the package file
  uint32_t mountError = 0;   // the library's code when it cannot be opened
  bool unopened = false;
};

// One listed file to hash, or one copy of it when several packages of its directory
// hold it.
struct Item {
  size_t entry = 0;      // index into the listed entries
  int package = -1;      // index into the packages; -1 for a plain file
  std::string inner;     // the path inside the package
};

// What reading one item gave.
struct Outcome {
  bool read = false;
  std::string digest;  // lower case
  std::string failure;
  uint32_t code = 0;
  bool notRegular = false;
  bool missing = false;
  uint64_t bytes = 0;
};

std::string LowerCase(std::string digest) { return FoldAsciiCase(digest); }

constexpr const char* kNoDigest = "the digest could not be computed";

// Files go through a thread's batch until it holds this much; then the batch is hashed.
constexpr size_t kBatchBytes = size_t{4} << 20;

// Hashes one file of the game: whole into the batch when it fits in one piece (its
// digest comes with the batch's), or as a stream when it is larger.
class ItemHasher {
 public:
  ItemHasher(Md5Batch& batch, size_t chunkSize)
      : m_batch(batch), m_chunkSize(chunkSize), m_batchedSize(std::min(chunkSize, kBatchBytes)) {}

  // Reads the plain file at path. True when it went into the batch.
  bool HashPlainFile(const std::string& path, Outcome& outcome) {
    port::RegularFileReader file(path);
    switch (file.GetState()) {
      case port::RegularFileReader::State::kOpen:
        break;
      case port::RegularFileReader::State::kMissing:
        outcome.missing = true;
        return false;
      case port::RegularFileReader::State::kNotRegular:
        outcome.notRegular = true;
        return false;
      case port::RegularFileReader::State::kFailed:
        outcome.failure = std::generic_category().message(file.Error());
        return false;
    }
    const uint64_t size = file.Size();
    if (size < m_batchedSize) {
      uint64_t got = 0;
      switch (ReadIntoBatch(file, size, m_batch, got)) {
        case BatchedRead::kEnded:
          outcome.bytes = got;
          return true;
        case BatchedRead::kFailed:
          outcome.failure = std::generic_category().message(file.Error());
          return false;
        case BatchedRead::kGrew:
          outcome.bytes = got;
          break;
      }
    }
    // A large file, or one that grew: streamed, after what was already read.
    Nimbra::HttpClient::Md5Stream md5;
    md5.Update(m_batch.CurrentData(), m_batch.CurrentSize());
    m_batch.DiscardMessage();
    thread_local std::vector<char> block;
    block.resize(m_chunkSize);
    for (int64_t n = file.Read(block.data(), block.size()); n != 0; n = file.Read(block.data(), block.size())) {
      if (n < 0) {
        outcome.failure = std::generic_category().message(file.Error());
        return false;
      }
      md5.Update(block.data(), static_cast<size_t>(n));
      outcome.bytes += static_cast<uint64_t>(n);
    }
    Finish(md5, outcome);
    return false;
  }

  // Reads a file of a package. True when it went into the batch.
  bool HashPackedFile(PackageReader& reader, const std::string& inner, const std::stop_token& token,
                      Outcome& outcome) {
    std::optional<Nimbra::HttpClient::Md5Stream> stream;
    const bool read = reader.Read(inner, m_chunkSize,
                                  [&](const char* data, size_t size) {
                                    outcome.bytes += size;
                                    if (!stream && m_batch.CurrentSize() + size > m_batchedSize) {
                                      stream.emplace();
                                      stream->Update(m_batch.CurrentData(), m_batch.CurrentSize());
                                      m_batch.DiscardMessage();
                                    }
                                    if (stream) {
                                      stream->Update(data, size);
                                    } else {
                                      std::memcpy(m_batch.Extend(size), data, size);
                                    }
                                    return !token.stop_requested();
                                  },
                                  outcome.code);
    if (!read || token.stop_requested() || stream) {
      m_batch.DiscardMessage();
      if (read && stream && !token.stop_requested()) Finish(*stream, outcome);
      return false;
    }
    m_batch.EndMessage();
    return true;
  }

 private:
  static void Finish(Nimbra::HttpClient::Md5Stream& md5, Outcome& outcome) {
    outcome.digest = LowerCase(md5.Finish());
    outcome.read = !outcome.digest.empty();
    if (!outcome.read) outcome.failure = kNoDigest;
  }

  Md5Batch& m_batch;
  const size_t m_chunkSize;
  const size_t m_batchedSize;  // files below this size go into the batch
};

// Throttled progress calls from any thread.
class ProgressPacer {
 public:
  ProgressPacer(const VerifyProgressCallback& callback, std::chrono::milliseconds interval, size_t total)
      : m_callback(callback), m_interval(interval), m_total(total), m_start(std::chrono::steady_clock::now()) {}

  void FileDone(uint64_t bytes, bool problem) {
    m_checked.fetch_add(1, std::memory_order_relaxed);
    m_bytes.fetch_add(bytes, std::memory_order_relaxed);
    if (problem) m_problems.fetch_add(1, std::memory_order_relaxed);
    if (!m_callback) return;
    std::unique_lock lock(m_lock, std::try_to_lock);
    if (!lock) return;
    const auto now = std::chrono::steady_clock::now();
    if (m_last && now - *m_last < m_interval) return;
    m_last = now;
    m_callback(Snapshot());
  }

  void Finish() {
    std::lock_guard lock(m_lock);
    if (m_callback) m_callback(Snapshot());
  }

 private:
  VerifyProgress Snapshot() const {
    VerifyProgress progress;
    progress.totalFiles = m_total;
    progress.checkedFiles = m_checked.load();
    progress.problems = m_problems.load();
    progress.checkedBytes = m_bytes.load();
    progress.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    return progress;
  }

  const VerifyProgressCallback& m_callback;
  const std::chrono::milliseconds m_interval;
  const size_t m_total;
  const std::chrono::steady_clock::time_point m_start;
  std::atomic<size_t> m_checked{0};
  std::atomic<size_t> m_problems{0};
  std::atomic<uint64_t> m_bytes{0};
  std::mutex m_lock;
  std::optional<std::chrono::steady_clock::time_point> m_last;
};

// The ".vfs" files directly in gamePath/directory, by name.
std::vector<std::string> PackageFilesOf(const std::string& gamePath, const std::string& directory) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(gamePath + "/" + directory, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() > 4 && FoldAsciiCase(name.substr(name.size() - 4)) == ".vfs" && it->is_regular_file(error)) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

const char* VerifyProblemName(VerifyProblemKind kind) {
  switch (kind) {
    case VerifyProblemKind::kMissing:
      return "missing";
    case VerifyProblemKind::kChanged:
      return "changed";
    case VerifyProblemKind::kUnreadable:
      return "unreadable";
    case VerifyProblemKind::kDamagedPackage:
      return "damaged-package";
  }
  return "";
}

GameVerifier::GameVerifier(std::string gamePath, const PackerKinds& kinds, const QVPacker& bridge,
                           VerifyOptions options)
    : m_gamePath(std::move(gamePath)), m_kinds(kinds), m_bridge(bridge), m_options(options) {
  if (m_options.chunkSize == 0) m_options.chunkSize = VerifyOptions().chunkSize;
}

VerifyResult GameVerifier::Verify(const FeatureMap& installed, std::stop_token token,
                                  const VerifyProgressCallback& progress) const {
  VerifyResult result;
  const std::vector<std::pair<std::string, std::string>> entries(installed.begin(), installed.end());
  // A listed file the filter keeps out of switches may differ (a damaged package is never
  // the filter's).
  auto filtered = [&](const std::string& path) { return m_filter != nullptr && m_filter->Matches(path); };
  auto problem = [&](VerifyProblemKind kind, const std::string& path, std::string detail, uint32_t code = 0) {
    auto& list = kind != VerifyProblemKind::kDamagedPackage && filtered(path) ? result.filtered : result.problems;
    list.push_back({kind, path, std::move(detail), code});
  };

  // Which listed files are read how; the packages of their directories first.
  std::vector<std::string> directories;
  std::vector<size_t> plain;
  std::vector<size_t> packed;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& path = entries[i].first;
    if (!IsSafeRelativePath(path)) {
      problem(VerifyProblemKind::kUnreadable, path, "not a safe game path; not opened");
      continue;
    }
    const std::string kind = m_kinds.KindOf(path);
    if (kind == kPackerDefault) {
      plain.push_back(i);
    } else if (kind == kPackerBrannox) {
      packed.push_back(i);
      const std::string top(PackerKinds::TopDirectory(path));
      if (std::find(directories.begin(), directories.end(), top) == directories.end()) directories.push_back(top);
    }
  }
  std::vector<GamePackage> packages;
  std::map<std::string, std::vector<size_t>> packagesOfDirectory;
  for (const std::string& directory : directories) {
    for (const std::string& name : PackageFilesOf(m_gamePath, directory)) {
      packagesOfDirectory[directory].push_back(packages.size());
      packages.push_back({directory + "/" + name, m_gamePath + "/" + directory + "/" + name});
    }
  }

  ProgressPacer pacer(progress, m_options.progressInterval, plain.size() + packed.size());
  std::atomic<bool> stopped{false};
  using Readers = std::map<size_t, std::unique_ptr<PackageReader>>;
  tbb::enumerable_thread_specific<Readers> readers;
  // The readers that listed the packages, each handed on to the first thread that reads
  // files of its package (a reader serves one thread at a time).
  std::vector<std::unique_ptr<PackageReader>> listed(packages.size());
  std::mutex listedLock;
  tbb::enumerable_thread_specific<Md5Batch> batches;
  // Hashes every item into its outcome on all threads; each thread keeps the packages it
  // has opened, and hashes the small files it has read as one batch.
  auto hashItems = [&](const std::vector<Item>& items, std::vector<Outcome>& outcomes) {
    outcomes.resize(items.size());
    auto done = [&](size_t i) {
      const Outcome& outcome = outcomes[i];
      const auto& [path, expected] = entries[items[i].entry];
      pacer.FileDone(outcome.bytes, (!outcome.read || !Nimbra::HttpClient::DigestsMatch(expected, outcome.digest)) &&
                                        !filtered(path));
    };
    tbb::parallel_for(tbb::blocked_range<size_t>(0, items.size(), 1), [&](const tbb::blocked_range<size_t>& range) {
      Md5Batch& batch = batches.local();
      batch.Clear();
      std::vector<size_t> batched;  // the item of each message of the batch
      auto hashBatch = [&] {
        const std::vector<std::string> digests = batch.Digests();
        for (size_t k = 0; k < batched.size(); ++k) {
          Outcome& outcome = outcomes[batched[k]];
          outcome.digest = digests[k];
          outcome.read = !outcome.digest.empty();
          if (!outcome.read) outcome.failure = kNoDigest;
          done(batched[k]);
        }
        batch.Clear();
        batched.clear();
      };
      ItemHasher hasher(batch, m_options.chunkSize);
      for (size_t i = range.begin(); i != range.end(); ++i) {
        if (token.stop_requested()) {
          stopped = true;
          return;
        }
        const Item& item = items[i];
        Outcome& outcome = outcomes[i];
        bool inBatch = false;
        if (item.package < 0) {
          inBatch = hasher.HashPlainFile(m_gamePath + "/" + entries[item.entry].first, outcome);
        } else {
          const size_t package = static_cast<size_t>(item.package);
          std::unique_ptr<PackageReader>& reader = readers.local()[package];
          if (!reader) {
            std::lock_guard lock(listedLock);
            reader = std::move(listed[package]);
          }
          if (!reader) reader = std::make_unique<PackageReader>(m_bridge, packages[package].file);
          inBatch = hasher.HashPackedFile(*reader, item.inner, token, outcome);
          if (token.stop_requested()) {
            stopped = true;
            return;
          }
          if (!inBatch && !outcome.read && outcome.failure.empty()) {
            outcome.failure = "cannot be read from " + packages[package].path + " (library error " +
                              std::to_string(outcome.code) + ")";
          }
        }
        if (inBatch) {
          batched.push_back(i);
          if (batch.Bytes() >= kBatchBytes) hashBatch();
        } else {
          done(i);
        }
      }
      hashBatch();
    });
  };

  // Plain files need no package: they are hashed while the packages' tables are read.
  std::vector<Item> items;
  items.reserve(plain.size());
  for (const size_t entry : plain) items.push_back({entry, -1, {}});
  std::vector<Outcome> outcomes;
  std::vector<std::vector<PackedEntry>> contents(packages.size());
  tbb::parallel_invoke([&] { hashItems(items, outcomes); },
                       [&] {
                         tbb::parallel_for(size_t{0}, packages.size(), [&](size_t i) {
                           auto reader = std::make_unique<PackageReader>(m_bridge, packages[i].file);
                           packages[i].unopened = !reader->Ok();
                           packages[i].mountError = reader->ErrorCode();
                           if (!reader->Ok()) return;
                           contents[i] = reader->List();
                           listed[i] = std::move(reader);
                         });
                       });

  // directory -> folded inner path -> (package, inner path as stored), in package order.
  std::map<std::string, std::map<std::string, std::vector<std::pair<size_t, std::string>>>> locations;
  for (size_t i = 0; i < packages.size(); ++i) {
    const std::string directory(PackerKinds::TopDirectory(packages[i].path));
    if (packages[i].unopened) {
      // A package the library could not open as a file (held for writing elsewhere, or
      // not readable), or could not look at for want of an instance, is not known to be
      // damaged: a repair must not remove it.
      const bool notOpened = packages[i].mountError == VFS_ERROR_OPEN_FILE || packages[i].mountError == 0;
      problem(notOpened ? VerifyProblemKind::kUnreadable : VerifyProblemKind::kDamagedPackage, packages[i].path,
              std::string(notOpened ? "the package file cannot be opened" : "the package cannot be opened") +
                  " (library error " + std::to_string(packages[i].mountError) + ")",
              packages[i].mountError);
      continue;
    }
    auto& byPath = locations[directory];
    for (PackedEntry& entry : contents[i]) {
      byPath[FoldAsciiCase(entry.path)].emplace_back(i, std::move(entry.path));
    }
  }
  contents.clear();

  std::vector<Item> packedItems;
  packedItems.reserve(packed.size());
  for (const size_t entry : packed) {
    const std::string& path = entries[entry].first;
    const std::string directory(PackerKinds::TopDirectory(path));
    const auto& byPath = locations[directory];
    const auto found = byPath.find(FoldAsciiCase(path.substr(directory.size() + 1)));
    if (found == byPath.end()) {
      std::string unopened;
      for (const size_t package : packagesOfDirectory[directory]) {
        if (packages[package].unopened) unopened += (unopened.empty() ? "" : ", ") + packages[package].path;
      }
      if (unopened.empty()) {
        problem(VerifyProblemKind::kMissing, path, "in no package of " + directory);
      } else {
        problem(VerifyProblemKind::kUnreadable, path,
                "in no readable package of " + directory + "; not opened: " + unopened);
      }
      // Decided without reading: it counts as checked, with a problem.
      pacer.FileDone(0, !filtered(path));
      continue;
    }
    for (const auto& [package, inner] : found->second) packedItems.push_back({entry, static_cast<int>(package), inner});
  }
  if (!stopped && !token.stop_requested()) {
    std::vector<Outcome> packedOutcomes;
    hashItems(packedItems, packedOutcomes);
    items.insert(items.end(), std::make_move_iterator(packedItems.begin()), std::make_move_iterator(packedItems.end()));
    outcomes.insert(outcomes.end(), std::make_move_iterator(packedOutcomes.begin()),
                    std::make_move_iterator(packedOutcomes.end()));
  }
  readers.clear();
  listed.clear();
  if (stopped || token.stop_requested()) {
    result.cancelled = true;
    pacer.Finish();
    return result;
  }

  // One verdict per listed file; copies in several packages must all match.
  for (size_t first = 0; first < items.size();) {
    size_t last = first + 1;
    while (last < items.size() && items[last].entry == items[first].entry) ++last;
    const auto& [path, expected] = entries[items[first].entry];
    const Outcome* unread = nullptr;
    const Outcome* differing = nullptr;
    for (size_t i = first; i < last; ++i) {
      result.bytes += outcomes[i].bytes;
      if (!outcomes[i].read && unread == nullptr) unread = &outcomes[i];
      if (outcomes[i].read && differing == nullptr &&
          !Nimbra::HttpClient::DigestsMatch(expected, outcomes[i].digest)) {
        differing = &outcomes[i];
      }
    }
    const std::string where =
        items[first].package < 0 ? std::string() : " in " + packages[static_cast<size_t>(items[first].package)].path;
    if (unread != nullptr && unread->missing) {
      problem(VerifyProblemKind::kMissing, path, "not in the game folder");
    } else if (unread != nullptr && unread->notRegular) {
      problem(VerifyProblemKind::kChanged, path, "not a regular file");
    } else if (unread != nullptr) {
      problem(VerifyProblemKind::kUnreadable, path, unread->failure, unread->code);
    } else if (differing != nullptr) {
      result.measured.emplace(path, differing->digest);
      const std::string copies = last - first > 1 ? " (one of " + std::to_string(last - first) + " copies)" : where;
      problem(VerifyProblemKind::kChanged, path,
              "md5 " + differing->digest + ", listed " + LowerCase(expected) + copies);
    } else {
      result.measured.emplace(path, outcomes[first].digest);
    }
    first = last;
  }
  result.files = plain.size() + packed.size();
  const auto byPath = [](const VerifyProblem& a, const VerifyProblem& b) {
    return a.path != b.path ? a.path < b.path : a.kind < b.kind;
  };
  std::sort(result.problems.begin(), result.problems.end(), byPath);
  std::sort(result.filtered.begin(), result.filtered.end(), byPath);
  pacer.Finish();
  return result;
}

}  // namespace Quovera
