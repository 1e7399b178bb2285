#include "branchpublisher.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>

#include "blockmapwriter.h"
#include "filetext.h"
#include "mainyaml.h"
#include "objectwriter.h"
#include "quoveralib/pathrules.h"
#include "storageclient/objectlimits.h"
#include "treedetection.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

// Objects larger than this are not read as a previous feature list or "/main.yaml".
constexpr uintmax_t kMaxDocumentSize = 64u << 20;
constexpr const char* kMainYamlKey = "/main.yaml";

// The two parts are simply joined, and the key's leading "/" separates them. The "/" operator of
// std::filesystem would drop the folder, because such a key counts as an absolute path.
std::string LocalPath(const std::string& bucketFolder, const std::string& key) { return bucketFolder + key; }

// The text of a small file; empty when it does not exist. False when it exists but
// cannot be read or is too large to be a document.
bool ReadDocument(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  std::error_code code;
  if (!fs::exists(path, code)) return true;
  const uintmax_t size = fs::file_size(path, code);
  // The error code is tested along with the size, because file_size returns the largest possible
  // value when it fails; the message then gives the system's reason instead of the limit.
  if (code || size > kMaxDocumentSize) {
    error = "cannot read " + path + (code ? ": " + code.message() : ": larger than 64 MiB");
    return false;
  }
  if (!ReadWholeFile(path, text)) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

// What validation found, for the steps that write.
struct Plan {
  std::vector<TreeFile> tree;      // sorted by path
  std::vector<std::string> paths;  // their paths
  std::vector<FileStamp> stamps;   // of each tree file when it was validated
  uint64_t bytes = 0;
  std::string previousList;  // the branch's feature list before this publish
  std::string mainYamlBefore;
  std::string mainYamlAfter;  // what "/main.yaml" becomes; equal to before without a registration
};

// Step 1: everything that can refuse the publish, before anything is written.
bool Validate(const BranchSettings& settings, const std::vector<TreeFile>& unsortedTree,
              const std::string& bucketFolder, const PublishOptions& options, Plan& plan, std::string& error) {
  plan.tree = unsortedTree;
  std::sort(plan.tree.begin(), plan.tree.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  std::vector<std::string>& paths = plan.paths;
  paths.reserve(plan.tree.size());
  for (const TreeFile& file : plan.tree) paths.push_back(file.path);
  if (const auto twice = std::adjacent_find(paths.begin(), paths.end()); twice != paths.end()) {
    error = "tree file " + Quoted(*twice) + " is given twice";
    return false;
  }
  error = CheckBranchSettings(settings);
  if (error.empty()) error = CheckTreePaths(settings, paths);
  if (!error.empty()) return false;

  for (const TreeFile& file : plan.tree) {
    const std::optional<FileStamp> stamp = StampOf(file.source);
    if (!stamp) {
      error = "tree file " + Quoted(file.path) + " cannot be read as a regular file at " + file.source;
      return false;
    }
    if (stamp->size > Nimbra::HttpClient::kMaxDownloadableFileSize) {
      error = "tree file " + Quoted(file.path) + " is refused: it is " + std::to_string(stamp->size) +
              " bytes, larger than the largest file a switch downloads (" +
              std::to_string(Nimbra::HttpClient::kMaxDownloadableFileSize) + " bytes)";
      return false;
    }
    plan.stamps.push_back(*stamp);
    plan.bytes += stamp->size;
  }

  if (!ReadDocument(LocalPath(bucketFolder, ObjectKey(settings, settings.featureFile)), plan.previousList, error) ||
      !ReadDocument(LocalPath(bucketFolder, kMainYamlKey), plan.mainYamlBefore, error)) {
    return false;
  }
  plan.mainYamlAfter = plan.mainYamlBefore;
  std::vector<std::string> ids;
  if (options.registration) {
    error = CheckRegistration(*options.registration);
    if (!error.empty()) return false;
    if (!UpdateMainYaml(plan.mainYamlBefore, *options.registration, settings.configFile, plan.mainYamlAfter, error)) {
      return false;
    }
    ids.push_back(options.registration->id);
  } else {
    ids = OfferedIds(plan.mainYamlBefore, settings.configFile);
  }
  // A branch nobody can switch to cannot be detected wrongly.
  if (!ids.empty()) error = CheckTreeDetection(settings, plan.tree, options.gameName, plan.mainYamlAfter, ids);
  return error.empty();
}

// Serialises the progress calls of the parallel workers.
class ProgressCounter {
 public:
  ProgressCounter(const PublishOptions& options, const Plan& plan) : m_callback(options.progress) {
    m_progress.files = plan.tree.size();
    m_progress.bytes = plan.bytes;
  }
  void FileDone(uint64_t bytes) {
    if (!m_callback) return;
    std::lock_guard lock(m_lock);
    ++m_progress.filesDone;
    m_progress.bytesDone += bytes;
    m_callback(m_progress);
  }

 private:
  const std::function<void(const PublishProgress&)>& m_callback;
  std::mutex m_lock;
  PublishProgress m_progress;
};

// Whether the object at target already holds the tree file's bytes (of the same size);
// md5 receives their digest when it does. Digests the cache holds for both are compared
// without reading either; otherwise both are read and compared, and recorded.
bool AlreadyPublished(const std::string& source, const FileStamp& sourceStamp, const std::string& target,
                      const FileStamp& targetStamp, DigestCache* cache, std::string& md5) {
  if (cache != nullptr) {
    std::optional<std::string> ours = cache->Find(source, sourceStamp);
    std::optional<std::string> theirs = ours ? cache->Find(target, targetStamp) : std::nullopt;
    if (ours && theirs) {
      md5 = *ours;
      return *ours == *theirs;
    }
  }
  if (!HoldSameBytes(source, target, md5)) return false;
  // Recorded only when neither file changed while it was read.
  if (cache != nullptr && StampOf(source) == sourceStamp && StampOf(target) == targetStamp) {
    cache->Record(source, sourceStamp, md5);
    cache->Record(target, targetStamp, md5);
  }
  return true;
}

// Removes the folders a failed step made, innermost first, where they stayed empty.
void RemoveMadeFolders(std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  std::error_code code;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    if (fs::is_empty(*it, code) && !code) fs::remove(*it, code);
  }
}

// Step 2: the objects of new and changed files. Each is staged beside its place; only
// when every one is staged are they put in place, so a failure (a full disk, a file that
// cannot be read) changes no object the current feature list describes, and one that
// cannot be put in place takes back those that were.
bool WriteObjects(const BranchSettings& settings, const Plan& plan, const std::string& bucketFolder,
                  const PublishOptions& options, PublishSummary& summary, std::string& error) {
  const size_t count = plan.tree.size();
  std::vector<StagedObject> staged(count);
  std::vector<FeatureEntry> entries(count);
  std::vector<std::string> madeFolders;
  std::atomic<bool> failed{false};
  std::mutex lock;  // guards error and madeFolders
  ProgressCounter progress(options, plan);
  const auto fail = [&](const std::string& message) {
    std::lock_guard guard(lock);
    if (!failed.exchange(true)) error = message;
  };

  tbb::parallel_for(size_t{0}, count, [&](size_t i) {
    if (failed) return;
    const TreeFile& file = plan.tree[i];
    const FileStamp& stamp = plan.stamps[i];
    const std::string key = ObjectKey(settings, file.path);
    const std::string target = LocalPath(bucketFolder, key);
    std::string message;
    entries[i].path = file.path;
    if (const std::optional<FileStamp> object = StampOf(target);
        object && object->size == stamp.size &&
        AlreadyPublished(file.source, stamp, target, *object, options.cache, entries[i].md5)) {
      entries[i].size = stamp.size;
      progress.FileDone(stamp.size);
      return;
    }
    if (options.failWrite) {
      if (message = options.failWrite(key); !message.empty()) return fail(message);
    }
    std::vector<std::string> made;
    const bool done = StageFileObject(file.source, target, staged[i], made, message);
    {
      std::lock_guard guard(lock);
      madeFolders.insert(madeFolders.end(), made.begin(), made.end());
    }
    if (!done) return fail(message);
    if (staged[i].size > Nimbra::HttpClient::kMaxDownloadableFileSize) {
      return fail("tree file " + Quoted(file.path) + " grew past " +
                  std::to_string(Nimbra::HttpClient::kMaxDownloadableFileSize) + " bytes while it was published");
    }
    entries[i].md5 = staged[i].md5;
    entries[i].size = staged[i].size;
    progress.FileDone(stamp.size);
  });
  if (failed) {
    for (const StagedObject& object : staged) DiscardObject(object);
    RemoveMadeFolders(std::move(madeFolders));
    return false;
  }

  // Every object is put in place keeping its previous bytes, so that one that cannot be
  // put in place takes the others back with it.
  std::vector<PlacedObject> placed;
  for (size_t i = 0; i < count; ++i) {
    if (staged[i].temporary.empty()) continue;
    PlacedObject object;
    std::string message = options.failPlacing ? options.failPlacing(ObjectKey(settings, plan.tree[i].path)) : "";
    if (!message.empty() || !PutInPlace(staged[i], object, message)) {
      error = message;
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) UndoPlacing(*it);
      for (size_t rest = i; rest < count; ++rest) DiscardObject(staged[rest]);
      RemoveMadeFolders(std::move(madeFolders));
      return false;
    }
    placed.push_back(object);
  }
  for (size_t i = 0; i < count; ++i) {
    if (staged[i].temporary.empty()) {
      ++summary.unchanged;
      continue;
    }
    ++summary.written;
    if (options.cache != nullptr) {
      if (const std::optional<FileStamp> object = StampOf(staged[i].target)) {
        options.cache->Record(staged[i].target, *object, staged[i].md5);
      }
    }
  }
  for (const PlacedObject& object : placed) KeepPlacing(object);
  summary.entries = std::move(entries);
  summary.files = count;
  summary.bytes = 0;
  for (const FeatureEntry& entry : summary.entries) summary.bytes += entry.size;
  return true;
}

// Stores one of the generated texts. It counts as written or unchanged, but not in the summary's
// files and bytes, which cover the tree alone.
bool PutDocument(const std::string& text, const std::string& target, PublishSummary& summary, std::string& md5,
                 std::string& error) {
  ObjectResult result;
  if (!PutBytesObject(text, target, result, error)) return false;
  ++(result.written ? summary.written : summary.unchanged);
  md5 = result.md5;
  return true;
}

// Step 3: the lists, once every object they name holds the bytes they describe.
bool PutLists(const BranchSettings& settings, const std::string& bucketFolder, PublishSummary& summary,
              std::string& error) {
  return PutDocument(FormatFeatureList(summary.entries),
                     LocalPath(bucketFolder, ObjectKey(settings, settings.featureFile)), summary,
                     summary.featureListMd5, error) &&
         PutDocument(FormatFilterFile(settings.filterPatterns),
                     LocalPath(bucketFolder, ObjectKey(settings, settings.filterFile)), summary, summary.filterFileMd5,
                     error);
}

// Step 4: the configuration, which names the lists.
bool PutConfiguration(const BranchSettings& settings, const std::string& bucketFolder, PublishSummary& summary,
                      std::string& error) {
  std::string md5;
  return PutDocument(BranchYaml(settings), LocalPath(bucketFolder, settings.configFile), summary, md5, error);
}

// Step 5: "/main.yaml", which names the configuration.
bool PutMainYaml(const Plan& plan, const std::string& bucketFolder, const PublishOptions& options,
                 PublishSummary& summary, std::string& error) {
  if (!options.registration) return true;
  summary.mainYaml = "unchanged";
  if (plan.mainYamlAfter == plan.mainYamlBefore) return true;
  ObjectResult result;
  if (!PutBytesObject(plan.mainYamlAfter, LocalPath(bucketFolder, kMainYamlKey), result, error)) return false;
  if (result.written) summary.mainYaml = "updated";
  return true;
}

// Step 6: the objects that the previous feature list named and the tree no longer holds,
// and the folders they leave empty below the branch's Path. Only now does no published
// list name them.
bool RemoveDepartedFiles(const BranchSettings& settings, const Plan& plan, const std::string& bucketFolder,
                         size_t& removed, std::string& error) {
  // Path ends with "/": its folder is the parent of "<folder>/".
  const fs::path branchFolder = fs::path(LocalPath(bucketFolder, settings.path)).parent_path();
  for (const std::string& path : FeatureListPaths(plan.previousList)) {
    const bool kept = std::binary_search(plan.paths.begin(), plan.paths.end(), path);
    // The previous list is read from the bucket: only names that stay below Path count.
    if (kept || !Quovera::IsSafeRelativePath(path)) continue;
    const fs::path object = LocalPath(bucketFolder, ObjectKey(settings, path));
    std::error_code code;
    if (!fs::is_regular_file(fs::symlink_status(object, code))) continue;
    if (!fs::remove(object, code)) {
      error = "cannot remove " + object.string() + ": " + code.message();
      return false;
    }
    ++removed;
    for (fs::path folder = object.parent_path();
         folder != branchFolder && folder.native().size() > branchFolder.native().size();
         folder = folder.parent_path()) {
      if (!fs::is_empty(folder, code) || code || !fs::remove(folder, code)) break;
    }
  }
  return true;
}

}  // namespace

bool PublishBranch(const BranchSettings& settings, const std::vector<TreeFile>& tree, const std::string& bucketFolder,
                   const PublishOptions& options, PublishSummary& summary, std::string& error) {
  summary = PublishSummary();
  Plan plan;
  if (!Validate(settings, tree, bucketFolder, options, plan, error)) return false;
  std::error_code code;
  std::vector<std::string> madeBucket;
  if (!fs::exists(bucketFolder, code)) madeBucket.push_back(bucketFolder);
  fs::create_directories(bucketFolder, code);
  if (code) {
    error = "cannot create the bucket folder " + bucketFolder + ": " + code.message();
    return false;
  }
  if (!WriteObjects(settings, plan, bucketFolder, options, summary, error)) {
    RemoveMadeFolders(madeBucket);
    return false;
  }
  // Maps of large files beside them, before the lists that lead a client to the files.
  return PutBlockMaps(plan.tree, summary.entries, bucketFolder, summary.blockMaps, error) &&
         PutLists(settings, bucketFolder, summary, error) && PutConfiguration(settings, bucketFolder, summary, error) &&
         PutMainYaml(plan, bucketFolder, options, summary, error) &&
         RemoveDepartedFiles(settings, plan, bucketFolder, summary.removed, error);
}

}  // namespace publish
