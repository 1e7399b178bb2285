/*
 * Carries out a plan on disk: both trees are written to staging, each is published into the
 * bucket, staging is removed, the game folder is installed, and the keys file and manifest come
 * last. The order matters, because B's tree takes unchanged files from A's finished tree and the
 * installation needs A already published. The steps pass failures on as a false result with a text
 * in error, and the && and || chains stop at the first one. Only the tree writing here uses
 * parallel tasks, which share nothing but a FirstError.
 */
#include "worldgenerator.h"

#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "branchpublisher.h"
#include "contentgenerator.h"
#include "gameinstaller.h"
#include "staticconfig.h"
#include "worldmanifest.h"
#include "worldplan.h"

namespace demoworld {
namespace {

namespace fs = std::filesystem;

// Collects the first failure of parallel work.
class FirstError {
 public:
  // exchange returns the old value, so only the first caller stores its message and later failures
  // are dropped.
  void Set(const std::string& message) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_failed.exchange(true)) m_message = message;
  }
  bool Failed() const { return m_failed; }
  // Reads without the lock, so it is to be called once the parallel work has ended; Failed() is
  // atomic and may be polled during it.
  const std::string& Message() const { return m_message; }

 private:
  std::mutex m_mutex;
  std::atomic<bool> m_failed{false};
  std::string m_message;
};

bool WriteBytes(const fs::path& path, const std::string& bytes, std::string& error) {
  std::error_code code;
  fs::create_directories(path.parent_path(), code);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails this late still shows in the stream's state
  // below.
  out.close();
  if (code || !out) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

// A hard link where the file system allows one, a copy elsewhere.
bool LinkOrCopy(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code code;
  fs::create_directories(to.parent_path(), code);
  // Both names then share the same bytes, so neither file may be edited in place afterwards.
  fs::create_hard_link(from, to, code);
  // A failed link only selects the copy, and the error reported is the copy's. A folder that could
  // not be created surfaces the same way, as the copy into it fails too.
  if (code) {
    code.clear();
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, code);
  }
  if (code) {
    error = "cannot copy " + from.string() + " to " + to.string() + ": " + code.message();
    return false;
  }
  return true;
}

// Writes a branch's tree into folder. Files equal to those of the other tree (same plan)
// are linked from it instead of being made again.
bool WriteTree(uint64_t seed, const std::vector<PlannedFile>& files, const fs::path& folder,
               const std::vector<PlannedFile>* reuse, const fs::path& reuseFolder, std::string& error) {
  FirstError failure;
  tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
    // Tasks not yet begun turn into no-ops after a failure; those already running finish their
    // file.
    if (failure.Failed()) return;
    const PlannedFile& file = files[i];
    std::string message;
    bool done = false;
    if (reuse != nullptr) {
      // The binary search needs reuse sorted by path, which PlanWorld sees to. An equal path is
      // not enough: a changed file has the same path but a different plan, and is generated anew.
      const auto it = std::lower_bound(reuse->begin(), reuse->end(), file.path,
                                       [](const PlannedFile& f, const std::string& p) { return f.path < p; });
      if (it != reuse->end() && *it == file) {
        if (!LinkOrCopy(reuseFolder / file.path, folder / file.path, message)) failure.Set(message);
        done = true;
      }
    }
    if (!done && !WriteBytes(folder / file.path, FileContent(seed, file), message)) {
      failure.Set(message);
    }
  });
  // All tasks have ended here, so the message can be read without the lock. On success it is
  // empty, which clears error.
  error = failure.Message();
  return !failure.Failed();
}

std::vector<publish::TreeFile> TreeOf(const std::vector<PlannedFile>& files, const fs::path& folder) {
  std::vector<publish::TreeFile> tree;
  tree.reserve(files.size());
  for (const PlannedFile& file : files) tree.push_back({file.path, (folder / file.path).string()});
  return tree;
}

// Publishes a branch's tree and offers it in "/main.yaml"; fills its digests and files.
bool Publish(const World& world, WorldBranch& branch, const std::vector<PlannedFile>& files, const fs::path& tree,
             std::string& error) {
  publish::PublishOptions options;
  options.registration = publish::BranchRegistration{branch.id, branch.nameKey, branch.name, branch.versionMapValue};
  options.gameName = world.gameName;
  publish::PublishSummary summary;
  if (!publish::PublishBranch(branch.settings, TreeOf(files, tree), world.BucketFolder(), options, summary, error)) {
    return false;
  }
  branch.featureListMd5 = summary.featureListMd5;
  branch.filterFileMd5 = summary.filterFileMd5;
  const std::vector<std::string> packed = branch.PackedDirectories();
  for (const publish::FeatureEntry& entry : summary.entries) {
    WorldFile file{entry.path, entry.md5, entry.size, "", false};
    // "Data/Models00/mesh_00000.mdl" gives "Data". A path without a slash gives itself, which the
    // next line rules out, so a top-level file is never taken for a packed one.
    const std::string top = entry.path.substr(0, entry.path.find('/'));
    if (top != entry.path && std::find(packed.begin(), packed.end(), top) != packed.end()) file.packedDirectory = top;
    file.large = std::find(branch.settings.largeFiles.begin(), branch.settings.largeFiles.end(), entry.path) !=
                 branch.settings.largeFiles.end();
    branch.files.push_back(std::move(file));
  }
  return true;
}

}  // namespace

std::optional<World> GenerateWorld(const WorldOptions& options, const std::string& outFolder, std::string& error) {
  std::error_code code;
  if (fs::exists(outFolder, code) && !fs::is_empty(outFolder, code)) {
    error = "the output folder " + outFolder + " is not empty";
    return std::nullopt;
  }
  fs::create_directories(outFolder, code);
  if (code) {
    error = "cannot create " + outFolder + ": " + code.message();
    return std::nullopt;
  }
  WorldPlan plan = PlanWorld(options);
  World world = std::move(plan.world);
  // The folder methods append "/bucket" and the like, so a trailing slash is dropped: "/tmp/w/"
  // becomes "/tmp/w".
  world.folder = fs::absolute(outFolder).lexically_normal().string();
  if (!world.folder.empty() && world.folder.back() == '/') world.folder.pop_back();
  MakeCredentials(world.secretId, world.secretKey);

  // The trees are made in a staging folder and published from there; A is installed
  // from the bucket.
  const fs::path staging = fs::path(world.folder) / ".staging";
  const fs::path treeA = staging / "A", treeB = staging / "B";
  const bool published = WriteTree(world.seed, plan.filesA, treeA, nullptr, {}, error) &&
                         WriteTree(world.seed, plan.filesB, treeB, &plan.filesA, treeA, error) &&
                         Publish(world, world.a, plan.filesA, treeA, error) &&
                         Publish(world, world.b, plan.filesB, treeB, error);
  // Runs after a failure too, which is why the outcome is held in published before it is tested.
  fs::remove_all(staging, code);
  if (!published || !InstallBranch(world, world.a, world.GameFolder(), error) ||
      !WritePrivateFile(world.KeysFile(), KeysFileText(world), error)) {
    return std::nullopt;
  }
  std::ofstream manifest(world.ManifestFile(), std::ios::binary | std::ios::trunc);
  manifest << ManifestYaml(world);
  manifest.close();
  if (!manifest) {
    error = "cannot write " + world.ManifestFile();
    return std::nullopt;
  }
  return world;
}

}  // namespace demoworld
