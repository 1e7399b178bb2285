/*
 * Decides which files each branch holds and how B's differ from A's, leaving the bytes of
 * generated files to be made later. PlanWorld sets up the two branch identities, has the fixed
 * files and then the plain and packed groups appended to both lists, and sorts the lists at the
 * end. A generated file is described by its path, kind, revision, size and edits, so equal
 * descriptions in A and B mean an unchanged file. The random generators are seeded from the
 * world's seed with a path or label, so one file's size does not depend on how many files were
 * planned before it.
 */
#include "worldplan.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "fixedfiles.h"
#include "random.h"

namespace demoworld {
namespace {

// Top-level folders of generated files, with their subfolders' stems and extensions.
struct FolderStyle {
  // The parts of a path: "Data", "Models", "mesh" and ".mdl" make "Data/Models00/mesh_00000.mdl"
  // for index 0.
  const char* top;
  const char* sub;
  const char* stem;
  std::vector<const char*> extensions;
};

// The order and number of entries decide which path an index gets, so a change here renames files
// in every world.
const std::vector<FolderStyle>& PlainFolders() {
  static const std::vector<FolderStyle> kFolders = {
      {"Interface", "Panel", "ui", {".xml", ".dds", ".lua"}},
      {"Scripts", "Quest", "quest", {".lua"}},
      {"Sound", "Bank", "sfx", {".wav", ".ogg"}},
      {"Fonts", "Set", "glyphs", {".ttf"}},
      {"Bin", "Plugins", "module", {".dll", ".ini"}},
  };
  return kFolders;
}

// Each top folder here must also be in the "Brannox" list of BranchIdentity, because publishing
// tells packed files by their top folder.
const std::vector<FolderStyle>& PackedFolders() {
  static const std::vector<FolderStyle> kFolders = {
      {"Data", "Models", "mesh", {".mdl", ".anim"}}, {"Data", "Textures", "tex", {".dds"}},
      {"Data", "Effects", "fx", {".xml", ".fx"}},    {"Maps", "Region", "tile", {".map", ".nav", ".txt"}},
      {"Data", "Config", "table", {".ini", ".txt"}},
  };
  return kFolders;
}

bool IsTextExtension(const std::string& path) {
  for (const char* ext : {".xml", ".lua", ".ini", ".txt", ".fx"}) {
    const std::string e(ext);
    // The length is checked first, as the unsigned subtraction would wrap for a path shorter than
    // the extension.
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// The path of generated file number index of a group: spread over the group's folders,
// sixteen subfolders each.
std::string GeneratedPath(const std::vector<FolderStyle>& folders, size_t index) {
  // Index 37 among the five plain folders picks entry 37 % 5 = 2 with rest 7, giving
  // "Sound/Bank07/sfx_00037.ogg" (7 % 2 = 1 selects the second extension). The full index in the
  // name keeps paths unique when the subfolders wrap around after sixteen.
  const FolderStyle& style = folders[index % folders.size()];
  const size_t rest = index / folders.size();
  char name[160];
  std::snprintf(name, sizeof(name), "%s/%s%02zu/%s_%05zu%s", style.top, style.sub, rest % 16, style.stem, index,
                style.extensions[rest % style.extensions.size()]);
  return name;
}

PlannedFile Generated(uint64_t seed, std::string path, uint32_t revision, uint64_t low, uint64_t high) {
  PlannedFile file;
  file.kind = IsTextExtension(path) ? ContentKind::kText : ContentKind::kBinary;
  file.revision = revision;
  // The revision is part of the seed, so a changed file draws its size anew as well. The path is
  // moved away only after its last use here.
  Random random(DeriveSeed(seed, path, revision));
  file.size = random.LogUniform(low, high);
  file.path = std::move(path);
  return file;
}

// The bytes are known at planning time and travel in the plan; A's and B's forms differ by these
// bytes, not by a revision.
PlannedFile Fixed(std::string path, std::string bytes) {
  PlannedFile file;
  file.path = std::move(path);
  file.kind = ContentKind::kFixed;
  file.fixed = std::move(bytes);
  return file;
}

// Generated files of one group (plain or packed) in A and B: A holds count files; B
// changes the first `changed` of a shuffled order, drops the next `removed` and adds
// `added` new ones.
void PlanGroup(const WorldOptions& options, const std::vector<FolderStyle>& folders, const char* label, size_t count,
               size_t changed, size_t removed, size_t added, std::vector<PlannedFile>& a, std::vector<PlannedFile>& b) {
  // Changed files take precedence when the group is too small: with count 4, changed 3 and removed
  // 3, only one file is removed. Clamping changed first also keeps count - changed from wrapping
  // below zero.
  changed = std::min(changed, count);
  removed = std::min(removed, count - changed);
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), 0);
  // The label gives the plain and packed groups separate shuffles under the same seed.
  Random shuffle(DeriveSeed(options.seed, label));
  // A Fisher-Yates shuffle from the back; with no file or one file the loop does not run.
  for (size_t i = count; i > 1; --i) std::swap(order[i - 1], order[shuffle.Below(i)]);
  std::vector<uint8_t> fate(count, 0);  // 0 same, 1 changed, 2 removed
  // With 12 files, 3 changed and 2 removed, order[0] to order[2] are changed, order[3] and
  // order[4] removed, and the other 7 stay the same. No file gets two fates, since the ranges do
  // not overlap.
  for (size_t i = 0; i < changed; ++i) fate[order[i]] = 1;
  for (size_t i = changed; i < changed + removed; ++i) fate[order[i]] = 2;

  // Indices from count upwards are the files added in B. They continue A's numbering, so their
  // paths cannot clash with those of A, not even with removed ones.
  for (size_t i = 0; i < count + added; ++i) {
    const std::string path = GeneratedPath(folders, i);
    if (i < count) a.push_back(Generated(options.seed, path, 0, options.minFileSize, options.maxFileSize));
    if (i < count && fate[i] == 2) continue;
    // The test of i comes first because fate has no entry for added files; those get revision 1
    // like the changed ones.
    const uint32_t revision = i < count && fate[i] == 0 ? 0 : 1;
    b.push_back(Generated(options.seed, path, revision, options.minFileSize, options.maxFileSize));
  }
}

WorldBranch BranchIdentity(bool preview, const WorldOptions& options) {
  WorldBranch branch;
  const std::string name = preview ? "preview" : "release";
  branch.id = "vortana-" + name;
  branch.nameKey = "branch_" + name;
  branch.name = preview ? "体验服 Preview" : "正式服 Release";
  branch.settings.configFile = "/branches/" + branch.id + ".yaml";
  // The closing slash is needed: file names are appended to this path directly.
  branch.settings.path = "/branches/" + branch.id + "/";
  branch.settings.featureFile = "files.md5";
  branch.settings.filterFile = "filter.txt";
  branch.settings.versionFiles = {std::string(kGameName), std::string(kVersionXml)};
  branch.settings.largeFiles = {std::string(kPackedLargeFile), std::string(kPlainLargeFile)};
  branch.settings.packer = {{"Brannox", {"Data", "Maps"}}, {"default", {"Brolt", "Movies"}}};
  branch.settings.filterPatterns = {std::string(kFilteredFolder)};
  if (options.detection == Detection::kDirServer) {
    // Both majors are 0 in this mode, so the executable cannot tell the branches apart and the
    // hosts have to.
    branch.productVersion = preview ? std::array<uint16_t, 4>{0, 9, 4, 88} : std::array<uint16_t, 4>{0, 9, 3, 1201};
    branch.dirServerHosts = {"dir-cn1." + name + ".vortana.example", "dir-cn2." + name + ".vortana.example"};
    // The second host: detection passes over the first, which no branch claims.
    branch.versionMapValue = branch.dirServerHosts[1];
    // The directory-server file tells the branch, so every switch must bring it.
    branch.settings.versionFiles.push_back(std::string(kDirServerFile));
  } else {
    branch.productVersion = preview ? std::array<uint16_t, 4>{4, 0, 1, 7} : std::array<uint16_t, 4>{3, 2, 0, 118};
    // Both branches get the same hosts here, so only the major version, "3" or "4", tells them
    // apart.
    branch.dirServerHosts = {"dir-cn1.release.vortana.example", "dir-cn2.release.vortana.example"};
    branch.versionMapValue = std::to_string(branch.productVersion[0]);
  }
  return branch;
}

// The files every world has, in A's or B's form.
void PlanFixedFiles(const WorldOptions& options, const WorldBranch& branch, bool preview,
                    std::vector<PlannedFile>& files) {
  // Files pushed with this revision differ between the branches; those pushed with a literal 0 do
  // not depend on it.
  const uint32_t revision = preview ? 1 : 0;
  files.push_back(Fixed(std::string(kGameName), GameExecutable(branch.productVersion)));
  files.push_back(Fixed(std::string(kVersionXml), VersionFile(branch)));
  files.push_back(Fixed(std::string(kDirServerFile), DirServerFile(branch.dirServerHosts)));
  files.push_back(Fixed(std::string(kLauncher), LauncherScript()));
  // A player's settings: changed in B, but the filter keeps every switch away from them.
  files.push_back(Generated(options.seed, std::string(kFilteredFolder) + "settings.ini", revision, 200, 2000));
  if (preview) {
    files.push_back(Generated(options.seed, std::string(kFilteredFolder) + "keybinds.ini", 0, 200, 2000));
    // Empty files arrive with B, one plain and one packed.
    files.push_back(Generated(options.seed, "Interface/empty.txt", 0, 0, 0));
    files.push_back(Generated(options.seed, "Data/Config/empty.ini", 0, 0, 0));
  }
  // Names with UTF-8 text and a blank, one plain and one packed.
  files.push_back(
      Generated(options.seed, "Interface/字体/说明 文件.txt", revision, options.minFileSize, options.maxFileSize));
  files.push_back(Generated(options.seed, "Data/界面/图标 01.dds", revision, options.minFileSize, options.maxFileSize));
  // The large files, both changed in B, and more big plain files of which the first changes.
  auto big = [&](std::string path, bool changes) {
    // Covers A's files, files that stay the same, and changed files when no edits are asked for.
    // An unchanged file keeps revision 0 in both branches, so its plans are equal.
    if (options.bigEditPercent == 0 || revision == 0 || !changes) {
      return Generated(options.seed, std::move(path), changes ? revision : 0, options.bigMinSize, options.bigMaxSize);
    }
    // Revision 0 gives A's size and seed again, which leaves the edits as the only difference from
    // A's plan.
    PlannedFile file = Generated(options.seed, std::move(path), 0, options.bigMinSize, options.bigMaxSize);
    const uint64_t chunks = file.size / (64 * 1024);
    // At 2 percent a file of 50 MiB has 800 chunks and gets 16 edits. One of 100 KiB has a single
    // whole chunk, for which the division gives 0, so the minimum of 1 ensures that it still
    // changes.
    file.edits = static_cast<uint32_t>(std::max<uint64_t>(1, chunks * options.bigEditPercent / 100));
    return file;
  };
  files.push_back(big(std::string(kPackedLargeFile), true));
  files.push_back(big(std::string(kPlainLargeFile), true));
  for (size_t i = 0; i < options.bigFiles; ++i) {
    char path[64];
    std::snprintf(path, sizeof(path), "Movies/trailer_%02zu.bik", i);
    files.push_back(big(path, i == 0));
  }
  if (options.bigEditPercent != 0) files.push_back(big("Data/Textures/atlas_big.dds", true));
}

}  // namespace

WorldPlan PlanWorld(const WorldOptions& options) {
  WorldPlan plan;
  World& world = plan.world;
  world.preset = options.preset;
  world.seed = options.seed;
  world.detection = options.detection;
  world.bucketName = options.bucketName;
  world.region = options.region;
  world.appId = "1250000000";
  world.domainSuffix = ".storage.example";
  world.gameName = std::string(kGameName);
  world.versionXml = std::string(kVersionXml);
  world.launcher = std::string(kLauncher);
  world.launcherRecord = std::string(kLauncherRecord);
  // The identities come before the fixed files, which have the product version and the hosts
  // written into them.
  world.a = BranchIdentity(false, options);
  world.b = BranchIdentity(true, options);

  PlanFixedFiles(options, world.a, false, plan.filesA);
  PlanFixedFiles(options, world.b, true, plan.filesB);
  PlanGroup(options, PlainFolders(), "plain", options.plainFiles, options.changedPlain, options.removedPlain,
            options.addedPlain, plan.filesA, plan.filesB);
  PlanGroup(options, PackedFolders(), "packed", options.packedFiles, options.changedPacked, options.removedPacked,
            options.addedPacked, plan.filesA, plan.filesB);
  // Plain byte order, the same comparison as in WriteTree's binary search over A's files; another
  // order here would make that search miss files.
  const auto byPath = [](const PlannedFile& x, const PlannedFile& y) { return x.path < y.path; };
  std::sort(plan.filesA.begin(), plan.filesA.end(), byPath);
  std::sort(plan.filesB.begin(), plan.filesB.end(), byPath);
  return plan;
}

}  // namespace demoworld
