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

namespace publish {
namespace {

namespace fs = std::filesystem;

// Objects larger than this are not read as a previous feature list or "/main.yaml".
constexpr uintmax_t kMaxDocumentSize = 64u << 20;

std::string LocalPath(const std::string& bucketFolder, const std::string& key) { return bucketFolder + key; }

// The text of a small file; empty when it does not exist. False when it exists but
// cannot be read or is too large to be a document.
bool ReadDocument(const std::string& path, std::string& text, std::string& error) {
  text.clear();
  std::error_code code;
  if (!fs::exists(path, code)) return true;
  const uintmax_t size = fs::file_size(path, code);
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

// Removes the objects of files that the previous feature list named and the tree no
// longer holds, and the folders they leave empty below the branch's Path.
bool RemoveDepartedFiles(const BranchSettings& settings, const std::vector<TreeFile>& tree,
                         const std::string& bucketFolder, size_t& removed, std::string& error) {
  std::string previous;
  if (!ReadDocument(LocalPath(bucketFolder, ObjectKey(settings, settings.featureFile)), previous, error)) return false;
  std::vector<std::string> current;
  current.reserve(tree.size());
  for (const TreeFile& file : tree) current.push_back(file.path);
  // Path ends with "/": its folder is the parent of "<folder>/".
  const fs::path branchFolder = fs::path(LocalPath(bucketFolder, settings.path)).parent_path();
  for (const std::string& path : FeatureListPaths(previous)) {
    // The previous list is read from the bucket: only names that stay below Path count.
    if (!Quovera::IsSafeRelativePath(path) || std::binary_search(current.begin(), current.end(), path)) continue;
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

bool PutTreeObjects(const BranchSettings& settings, const std::vector<TreeFile>& tree, const std::string& bucketFolder,
                    PublishSummary& summary, std::string& error) {
  std::vector<ObjectResult> results(tree.size());
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  tbb::parallel_for(size_t{0}, tree.size(), [&](size_t i) {
    if (failed) return;
    std::string message;
    if (!PutFileObject(tree[i].source, LocalPath(bucketFolder, ObjectKey(settings, tree[i].path)), results[i],
                       message)) {
      std::lock_guard<std::mutex> lock(errorMutex);
      if (!failed.exchange(true)) error = message;
    }
  });
  if (failed) return false;
  summary.entries.reserve(tree.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    summary.entries.push_back({tree[i].path, results[i].md5, results[i].size});
    summary.bytes += results[i].size;
    ++(results[i].written ? summary.written : summary.unchanged);
  }
  summary.files = tree.size();
  return true;
}

bool PutDocument(const std::string& text, const std::string& target, PublishSummary& summary, std::string& md5,
                 std::string& error) {
  ObjectResult result;
  if (!PutBytesObject(text, target, result, error)) return false;
  ++(result.written ? summary.written : summary.unchanged);
  md5 = result.md5;
  return true;
}

}  // namespace

bool PublishBranch(const BranchSettings& settings, const std::vector<TreeFile>& unsortedTree,
                   const std::string& bucketFolder, PublishSummary& summary, std::string& error) {
  summary = PublishSummary();
  std::vector<TreeFile> tree = unsortedTree;
  std::sort(tree.begin(), tree.end(), [](const TreeFile& a, const TreeFile& b) { return a.path < b.path; });
  std::vector<std::string> paths;
  paths.reserve(tree.size());
  for (const TreeFile& file : tree) paths.push_back(file.path);
  if (std::adjacent_find(paths.begin(), paths.end()) != paths.end()) {
    error = "tree file " + Quoted(*std::adjacent_find(paths.begin(), paths.end())) + " is given twice";
    return false;
  }
  error = CheckBranchSettings(settings);
  if (error.empty()) error = CheckTreePaths(settings, paths);
  if (!error.empty()) return false;

  std::error_code code;
  fs::create_directories(bucketFolder, code);
  if (code) {
    error = "cannot create the bucket folder " + bucketFolder + ": " + code.message();
    return false;
  }
  if (!RemoveDepartedFiles(settings, tree, bucketFolder, summary.removed, error)) return false;
  if (!PutTreeObjects(settings, tree, bucketFolder, summary, error)) return false;
  // Maps of large files beside them, before the lists that lead a client to the files.
  if (!PutBlockMaps(tree, summary.entries, bucketFolder, summary.blockMaps, error)) return false;

  // The lists go in after the files they describe, the configuration last.
  std::string configMd5;
  return PutDocument(FormatFeatureList(summary.entries),
                     LocalPath(bucketFolder, ObjectKey(settings, settings.featureFile)), summary,
                     summary.featureListMd5, error) &&
         PutDocument(FormatFilterFile(settings.filterPatterns),
                     LocalPath(bucketFolder, ObjectKey(settings, settings.filterFile)), summary, summary.filterFileMd5,
                     error) &&
         PutDocument(BranchYaml(settings), LocalPath(bucketFolder, settings.configFile), summary, configMd5, error);
}

bool RegisterBranch(const std::string& bucketFolder, const BranchRegistration& registration,
                    const std::string& configFile, bool& changed, std::string& error) {
  changed = false;
  error = CheckRegistration(registration);
  if (!error.empty()) return false;
  if (!Quovera::IsSafeObjectKey(configFile)) {
    error = "ConfigFile " + Quoted(configFile) + " is not a safe object key";
    return false;
  }
  const std::string target = LocalPath(bucketFolder, "/main.yaml");
  std::string existing, updated;
  if (!ReadDocument(target, existing, error)) return false;
  if (!UpdateMainYaml(existing, registration, configFile, updated, error)) return false;
  if (updated == existing) return true;
  ObjectResult result;
  if (!PutBytesObject(updated, target, result, error)) return false;
  changed = result.written;
  return true;
}

}  // namespace publish
