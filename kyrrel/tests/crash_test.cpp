// Crash safety of package writes, proven by ending the process at every file change.
//
// A fixed mixed sequence of changes runs through VFSHelper in four load/unload phases
// on packages that already hold data. For every write, flush, truncate and removal it
// makes, a forked child runs the sequence again and dies just before that call; for
// every write, a child dies after writing half of it (a torn write), and another sees it
// come back short and gives up. A second, fresh child then mounts each package
// read-only and reads every entry: each package must open and equal, entry by entry and
// byte by byte, its state before the phase's load or its state after the phase's save,
// and its tables and free list must be those of that state. The expected contents come
// from a model of the sequence; the expected layouts from a run without faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "config.h"
#include "crash_injection.h"
#include "port/debug_output.h"
#include "port/file.h"
#include "port/process.h"
#include "vfilesys_test_support.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string kDefaultKeyText(DefaultKey(), kDefaultKeySize);

// Exit status of a sequence that stopped at an operation that failed (short writes).
constexpr int kStoppedStatus = 87;
// Exit status of a verification that found a package in neither state.
constexpr int kMismatchStatus = 3;

// ---- The model: what a reader must see ----------------------------------------------------

struct Node {
  bool directory = false;
  uint32_t filter = 0;  // rwFilterID of a compressed file; 0 for plain files and directories
  uint32_t unit = 0;    // compressedUnitSize of a file
  Bytes content;
  bool operator==(const Node&) const = default;
};
// Package path ("\\" is the root) to entry.
using Tree = std::map<std::string, Node>;

struct PackageModel {
  bool exists = false;
  std::string key;
  uint32_t defaultFilter = 0;
  Tree tree;
};
// The packages of the sequence by letter.
using World = std::map<char, PackageModel>;

std::string ParentOf(const std::string& path) {
  if (path == "\\") return "";
  const size_t slash = path.rfind('\\');
  return slash == 0 ? "\\" : path.substr(0, slash);
}

bool IsBelow(const std::string& path, const std::string& dir) {
  if (dir == "\\") return path != "\\";
  return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '\\';
}

// dir joined with a path relative to it ("\\x").
std::string Under(const std::string& dir, const std::string& relative) {
  return dir == "\\" ? relative : dir + relative;
}

void AddDirectories(Tree& tree, const std::string& path) {
  if (path.empty() || tree.count(path) != 0) return;
  AddDirectories(tree, ParentOf(path));
  tree[path] = Node{true, 0, 0, {}};
}

void EraseTree(Tree& tree, const std::string& path) {
  for (auto it = tree.begin(); it != tree.end();)
    it = it->first == path || IsBelow(it->first, path) ? tree.erase(it) : std::next(it);
}

// ---- The sequence -------------------------------------------------------------------------

// Runs each step on the library (when given one) and on the model. After the first
// failure nothing more is done; with endOnFailedChange a failed change of content ends
// the process at once, as a program that gives up would, instead of saving a half-done
// phase at the next unload.
class Driver {
 public:
  Driver(World& world, std::string folder, VFSHelper* vfs = nullptr, bool endOnFailedChange = false)
      : m_world(world), m_folder(std::move(folder)), m_vfs(vfs), m_endOnFailedChange(endOnFailedChange) {}

  static std::string Mapped(char id) { return std::string("\\") + id; }
  std::string PackagePath(char id) const { return m_folder + "/" + id + ".vfs"; }
  bool Failed() const { return !m_failedStep.empty(); }
  const std::string& FailedStep() const { return m_failedStep; }

  void Mount(char id, bool readonly = false) {
    if (Failed() || m_vfs == nullptr) return;
    const std::string& key = m_world[id].key;
    m_roots[id] = m_vfs->Mount(PackagePath(id).c_str(), Mapped(id).c_str(), key.data(),
                               static_cast<uint32_t>(key.size()), readonly);
    if (m_roots[id] == 0) return Fail(false, "Mount", id, "");
    m_mounted.push_back(id);
  }
  void Unmount(char id) {
    if (Failed() || m_vfs == nullptr) return;
    // A mount whose save failed is no longer loaded: it is never unloaded again.
    std::erase(m_mounted, id);
    if (!m_vfs->Unmount(m_roots[id])) Fail(false, "Unmount", id, "");
  }
  // What a program that stops after a failure does: unmounts (and so saves) the rest.
  void UnmountRest() {
    if (m_vfs == nullptr) return;
    for (const char id : m_mounted) m_vfs->Unmount(m_roots[id]);
    m_mounted.clear();
  }
  void Create(char id, uint8_t defaultFilter, const std::string& key) {
    if (Failed()) return;
    if (m_vfs != nullptr) {
      VFS_CREATE_INFO info{};
      info.sectorSize = 4096;
      info.defaultRWFilterID = defaultFilter;
      std::memcpy(info.key, key.data(), key.size());
      info.keySize = static_cast<uint32_t>(key.size());
      m_roots[id] = m_vfs->CreateVFSFile(PackagePath(id).c_str(), &info, Mapped(id).c_str());
      if (m_roots[id] == 0) return Fail(true, "CreateVFSFile", id, "");
      m_mounted.push_back(id);
    }
    m_world[id] = PackageModel{true, key, defaultFilter, Tree{{"\\", Node{true, 0, 0, {}}}}};
  }
  void Dir(char id, const std::string& path) {
    if (Failed()) return;
    if (m_vfs != nullptr && !m_vfs->CreateFile(m_roots[id], path.c_str(), true, 0, 0))
      return Fail(true, "CreateFile(dir)", id, path);
    AddDirectories(m_world[id].tree, path);
  }
  // filter: RWFILTER_ID_STORE, _ZLIB, _LZMA, or _NONE for the package's default.
  void File(char id, const std::string& path, uint32_t filter, uint32_t unit, const Bytes& content) {
    if (Failed()) return;
    if (m_vfs != nullptr) {
      if (!m_vfs->CreateFile(m_roots[id], path.c_str(), false, filter, unit))
        return Fail(true, "CreateFile", id, path);
      if (!content.empty() &&
          !m_vfs->FillFile(m_roots[id], path.c_str(), content.data(), static_cast<uint32_t>(content.size())))
        return Fail(true, "FillFile", id, path);
    }
    PackageModel& package = m_world[id];
    AddDirectories(package.tree, ParentOf(path));
    const uint32_t stored = filter == RWFILTER_ID_STORE ? 0 : filter == RWFILTER_ID_NONE ? package.defaultFilter : filter;
    package.tree[path] = Node{false, stored, unit, content};
  }
  void Fill(char id, const std::string& path, const Bytes& content) {
    if (Failed()) return;
    if (m_vfs != nullptr &&
        !m_vfs->FillFile(m_roots[id], path.c_str(), content.data(), static_cast<uint32_t>(content.size())))
      return Fail(true, "FillFile", id, path);
    m_world[id].tree.at(path).content = content;
  }
  void Delete(char id, const std::string& path) {
    if (Failed()) return;
    if (m_vfs != nullptr && !m_vfs->DeleteFile(m_roots[id], path.c_str())) return Fail(true, "DeleteFile", id, path);
    EraseTree(m_world[id].tree, path);
  }
  // Copies a file or a tree; between packages the stored bytes move unchanged.
  void Copy(char from, const std::string& source, char to, const std::string& target) {
    if (Failed()) return;
    if (m_vfs != nullptr && !m_vfs->CopyFiles(m_roots[from], source.c_str(), m_roots[to], target.c_str(), nullptr))
      return Fail(true, "CopyFiles", from, source);
    const Tree snapshot = m_world[from].tree;
    Tree& tree = m_world[to].tree;
    AddDirectories(tree, ParentOf(target));
    const Node& node = snapshot.at(source);
    if (!node.directory) {
      tree[target] = node;
      return;
    }
    AddDirectories(tree, target);
    for (const auto& [path, entry] : snapshot) {
      if (!IsBelow(path, source)) continue;
      const std::string copy = Under(target, source == "\\" ? path : path.substr(source.size()));
      if (entry.directory)
        AddDirectories(tree, copy);
      else
        tree[copy] = entry;
    }
  }
  // An empty key selects the built-in default key.
  void UpdateKey(char id, const std::string& key) {
    if (Failed()) return;
    if (m_vfs != nullptr && !m_vfs->UpdateKey(m_roots[id], key.empty() ? nullptr : key.data(),
                                              static_cast<uint32_t>(key.size())))
      return Fail(true, "UpdateKey", id, key);
    m_world[id].key = key.empty() ? kDefaultKeyText : key;
  }

 private:
  void Fail(bool change, const char* step, char id, const std::string& path) {
    m_failedStep = std::string(step) + " " + id + ":" + path + " (error " +
                   std::to_string(m_vfs != nullptr ? m_vfs->GetErrorCode() : 0) + ")";
    if (change && m_endOnFailedChange) port::EndProcessNow(kStoppedStatus);
  }

  World& m_world;
  std::string m_folder;
  VFSHelper* m_vfs;
  bool m_endOnFailedChange;
  std::map<char, uint32_t> m_roots;
  std::vector<char> m_mounted;
  std::string m_failedStep;
};

// A: files of every stored form, a deleted name and three free blocks; the default key.
Bytes PristineA() {
  PackageBuilder b;
  b.Head().defaultRWFilterID = 1;
  b.AddDirectory("\\art");
  b.AddFile("\\art\\logo.bin", Content(6000, 1));
  b.AddFile("\\art\\tex.z", Content(20000, 2), StoredForm::kZlib);
  b.AddFile("\\art\\units.z", Content(14000, 3), StoredForm::kZlibUnits, 4096);
  b.AddDirectory("\\data");
  b.AddDirectory("\\data\\cfg");
  b.AddFile("\\data\\cfg\\a.txt", Content(300, 5));
  b.AddFile("\\data\\cfg\\b.txt", Content(5000, 6), StoredForm::kZlib);
  b.AddEmptyFile("\\data\\empty.dat");
  b.AddFile("\\data\\table.lz", Content(9000, 4), StoredForm::kLzma);
  b.AddDirectory("\\old");
  FileOptions twoBlocks;
  twoBlocks.sectorCounts = {1, 2};
  b.AddFile("\\old\\x.bin", Content(10000, 7), twoBlocks);
  b.AddDirectory("\\old\\sub");
  b.AddFile("\\old\\sub\\y.lzu", Content(9000, 8), StoredForm::kLzmaUnits, 4096);
  b.AddDeletedName("\\gone.txt");
  const BlockId first = b.AddFreeBlock(1);
  b.AddFreeBlock(4);
  b.AddFreeBlock(2);
  b.SetBlockPlacement({first});  // a free block at the very start of the data area
  return b.Build();
}

// B: another key and LZMA as its default.
Bytes PristineB() {
  PackageBuilder b;
  b.SetKey("bee key");
  b.Head().defaultRWFilterID = 2;
  b.AddDirectory("\\b");
  b.AddFile("\\b\\orig.lz", Content(7000, 20), StoredForm::kLzma);
  b.AddFile("\\b\\tmp", Content(2000, 21));
  b.AddFile("\\b\\keep.z", Content(20000, 22), StoredForm::kZlibUnits, 8192);
  b.AddFreeBlock(2);
  return b.Build();
}

World PristineWorld() {
  World world;
  for (auto [id, key, filter, bytes] : {std::tuple{'A', kDefaultKeyText, 1u, PristineA()},
                                        std::tuple{'B', std::string("bee key"), 2u, PristineB()}}) {
    const ParsedPackage parsed = ParsePackage(bytes, key);
    PackageModel model{true, key, filter, {}};
    for (const auto& [path, e] : parsed.entries) {
      const bool dir = (e.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0;
      model.tree[path] = dir ? Node{true, 0, 0, {}}
                             : Node{false, (e.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) ? e.rwFilterID : 0u,
                                    e.unitSize, e.content};
    }
    world[id] = model;
  }
  world['C'] = PackageModel{};
  return world;
}

constexpr uint32_t kStore = RWFILTER_ID_STORE;
constexpr uint32_t kZlib = RWFILTER_ID_ZLIB;
constexpr uint32_t kLzma = RWFILTER_ID_LZMA;

// Files of every stored form, some in reused free blocks and some across two blocks;
// content for an empty original file; deletions of an original file and a whole tree;
// copies inside the package, one replacing a file made in this phase; a new key.
void Phase1(Driver& d) {
  d.Mount('A');
  d.Dir('A', "\\new");
  d.File('A', "\\new\\p1.bin", kStore, 0, Content(3000, 11));   // the 1-sector free block
  d.File('A', "\\new\\p2.bin", kStore, 0, Content(20000, 12));  // the 4-sector block and a split
  d.File('A', "\\new\\z.bin", kZlib, 0, Content(30000, 13));
  d.File('A', "\\new\\u.bin", kZlib, 4096, Content(20000, 14));
  d.File('A', "\\new\\l.lz", kLzma, 0, Content(8000, 15));
  d.File('A', "\\new\\lu.lz", kLzma, 4096, Content(9000, 16));
  d.File('A', "\\new\\empty.bin", kStore, 0, {});
  d.Fill('A', "\\data\\empty.dat", Content(500, 17));
  d.Delete('A', "\\art\\logo.bin");
  d.Delete('A', "\\old");
  d.Copy('A', "\\art", 'A', "\\art2");
  d.Copy('A', "\\data\\cfg\\b.txt", 'A', "\\new\\p1.bin");
  d.UpdateKey('A', "phase one key");
  d.Unmount('A');
}

// Under the new key: empty files, files in the blocks freed by phase 1, more deletions,
// a tree copy, and the key back to the default.
void Phase2(Driver& d) {
  d.Mount('A');
  d.Dir('A', "\\late");
  d.File('A', "\\late\\e1", kStore, 0, {});
  d.File('A', "\\late\\e2", kZlib, 0, {});
  d.File('A', "\\late\\r.bin", kStore, 0, Content(9000, 21));
  d.File('A', "\\late\\rz.bin", kZlib, 8192, Content(25000, 22));
  d.Delete('A', "\\new\\z.bin");
  d.Delete('A', "\\art2");
  d.File('A', "\\data\\cfg\\c.lz", kLzma, 0, Content(2000, 23));
  d.Copy('A', "\\new", 'A', "\\data\\newcopy");
  d.UpdateKey('A', "");
  d.Unmount('A');
}

// Two packages at once: trees and files copied both ways (a large file copied from
// package file to package file by the system), deletions in both, a file in B's default
// form, B's key changed; A is saved first, then B.
void Phase3(Driver& d) {
  d.Mount('A');
  d.Mount('B');
  d.Copy('A', "\\data", 'B', "\\fromA");
  d.Copy('B', "\\b\\orig.lz", 'A', "\\fromB.lz");
  d.File('B', "\\b\\big.bin", kStore, 0, Content(1200000, 33));
  d.Copy('B', "\\b", 'A', "\\late");
  d.Delete('B', "\\b\\tmp");
  d.Delete('A', "\\art");
  d.Fill('A', "\\late\\e1", Content(4000, 31));
  d.File('B', "\\b\\new.bin", RWFILTER_ID_NONE, 0, Content(3000, 32));
  d.UpdateKey('B', "second bee key");
  d.Unmount('A');
  d.Unmount('B');
}

// A new package filled from A, which is only read.
void Phase4(Driver& d) {
  d.Mount('A', true);
  d.Create('C', 1, "sea key");
  d.Copy('A', "\\data\\cfg", 'C', "\\cfg");
  d.File('C', "\\top.bin", kStore, 0, Content(5000, 41));
  d.Copy('A', "\\fromB.lz", 'C', "\\fromB.lz");
  d.Unmount('C');
  d.Unmount('A');
}

using Phase = void (*)(Driver&);
constexpr Phase kPhases[] = {Phase1, Phase2, Phase3, Phase4};
constexpr size_t kPhaseCount = std::size(kPhases);

// ---- Reading a package back ---------------------------------------------------------------

// Every entry of the package mounted at mapped, read through the library.
bool ReadTree(VFSHelper& vfs, const std::string& mapped, Tree& tree, std::string& error) {
  VFileInfo info{};
  if (!vfs.GetFileInfo(mapped.c_str(), &info)) return true;  // not even a root
  tree["\\"] = Node{true, 0, 0, {}};
  std::deque<std::string> dirs{"\\"};
  while (!dirs.empty()) {
    const std::string dir = dirs.front();
    dirs.pop_front();
    const VFSFindHandle find = vfs.FindFirstChild((dir == "\\" ? mapped : mapped + dir).c_str(), &info);
    for (bool more = find != nullptr; more; more = vfs.FindNextChild(find, &info)) {
      const std::string path = Under(dir, std::string("\\") + info.name);
      Node node;
      if ((info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0) {
        node.directory = true;
        dirs.push_back(path);
      } else {
        node.filter = (info.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) != 0 ? info.rwFilterID : 0;
        node.unit = info.compressedUnitSize;
        const uint32_t file = vfs.OpenFile((mapped + path).c_str());
        if (file == 0) {
          error = path + " does not open (error " + std::to_string(vfs.GetErrorCode()) + ")";
          return false;
        }
        node.content.resize(vfs.GetFileSize(file));
        uint32_t got = 0;
        const bool read = node.content.empty() ||
                          vfs.ReadFile(file, node.content.data(), static_cast<uint32_t>(node.content.size()), &got);
        vfs.CloseFile(file);
        if (!read || got != node.content.size()) {
          error = path + " does not read (error " + std::to_string(vfs.GetErrorCode()) + ")";
          return false;
        }
      }
      tree[path] = std::move(node);
    }
    if (find != nullptr) vfs.FindClose(find);
  }
  return true;
}

Tree TreeOf(const ParsedPackage& package) {
  Tree tree;
  for (const auto& [path, e] : package.entries) {
    if ((e.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0)
      tree[path] = Node{true, 0, 0, {}};
    else
      tree[path] = Node{false, (e.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) != 0 ? e.rwFilterID : 0u, e.unitSize,
                        e.content};
  }
  return tree;
}

std::string DescribeTreeDifference(const Tree& got, const Tree& want) {
  std::ostringstream out;
  int shown = 0;
  for (const auto& [path, node] : want) {
    const auto it = got.find(path);
    if (it == got.end())
      out << " missing " << path << ";";
    else if (!(it->second == node))
      out << " differs " << path << " (" << it->second.content.size() << " bytes, want " << node.content.size() << ");";
    else
      continue;
    if (++shown == 4) return out.str() + " ...";
  }
  for (const auto& [path, node] : got) {
    if (want.count(path) != 0) continue;
    out << " extra " << path << ";";
    if (++shown == 4) return out.str() + " ...";
  }
  return out.str();
}

// What a package's tables say beyond the contents: empty when got has the layout of want.
// A package made by the sequence gets a new uuid in every run; ignoreUuid skips it.
std::string DescribeLayoutDifference(const ParsedPackage& got, const ParsedPackage& want, bool ignoreUuid) {
  std::string out;
  const auto check = [&out](const char* name, bool same) {
    if (!same) out += std::string(" ") + name;
  };
  check("dirtyFlag", got.dirtyFlag == 0);
  check("header", got.version == want.version && got.sectorSize == want.sectorSize &&
                      got.dataStartOffset == want.dataStartOffset && got.defaultRWFilterID == want.defaultRWFilterID &&
                      got.keyHash == want.keyHash && (ignoreUuid || got.uuid == want.uuid));
  check("fdt", got.fdtOffset == want.fdtOffset && got.fdtSize == want.fdtSize && got.recordOrder == want.recordOrder);
  check("nameTable", got.nameTableOffset == want.nameTableOffset && got.nameTableSize == want.nameTableSize &&
                         got.names == want.names);
  check("freeList", got.fblFirstBlockOffset == want.fblFirstBlockOffset && got.freeList == want.freeList);
  for (const auto& [path, e] : want.entries) {
    const auto it = got.entries.find(path);
    check(path.c_str(), it != got.entries.end() && it->second.blocks == e.blocks &&
                            it->second.savedSize == e.savedSize && it->second.stored == e.stored &&
                            it->second.attributes == e.attributes && it->second.nameIndex == e.nameIndex);
  }
  return out;
}

// Data blocks of two entries, or of an entry and the free list, must not share a sector.
std::string DescribeOverlap(const ParsedPackage& package) {
  std::vector<std::array<uint64_t, 2>> ranges = package.freeList;
  for (const auto& [path, e] : package.entries) ranges.insert(ranges.end(), e.blocks.begin(), e.blocks.end());
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i - 1][0] + ranges[i - 1][1] * package.sectorSize > ranges[i][0])
      return "blocks at " + std::to_string(ranges[i - 1][0]) + " and " + std::to_string(ranges[i][0]) + " overlap";
  return {};
}

// ---- Verification in a fresh process --------------------------------------------------------

enum class Outcome { kBefore, kAfter, kUnfinishedCreation, kFailed };

struct Expected {
  PackageModel model;
  std::optional<ParsedPackage> layout;  // the package as the run without faults left it
};

struct Check {
  char id;
  Outcome outcome;
  std::string detail;  // what failed
};

// Mounts the package read-only (a package left dirty is repaired by this load), reads
// every entry and matches it against the package before and after the phase. A package
// made in this phase may also be found unfinished: a header with no entries, or after a
// crash a file cut inside its header; nothing was ever saved into it.
Check CheckPackage(VFSHelper& vfs, const std::string& path, char id, const Expected& before, const Expected& after,
                   bool crashed) {
  const auto failed = [id](std::string detail) { return Check{id, Outcome::kFailed, std::move(detail)}; };
  const auto found = [id](Outcome outcome) { return Check{id, outcome, ""}; };
  const bool created = !before.model.exists && after.model.exists;
  if (!PathExists(path)) return before.model.exists ? failed("the package file is gone") : found(Outcome::kBefore);
  if (!after.model.exists) return failed("a package file appeared");

  std::vector<std::string> keys{after.model.key};
  if (before.model.exists && before.model.key != after.model.key) keys.push_back(before.model.key);
  uint32_t root = 0;
  std::string key;
  for (const std::string& candidate : keys) {
    root = vfs.Mount(path.c_str(), Driver::Mapped(id).c_str(), candidate.data(),
                     static_cast<uint32_t>(candidate.size()), true);
    if (root != 0 || vfs.GetErrorCode() != VFS_ERROR_WRONG_KEY) {
      key = candidate;
      break;
    }
  }
  if (root == 0) {
    if (created && crashed && port::FileSizeOf(path.c_str()).value_or(0) < VFS_HEAD_SIZE)
      return found(Outcome::kUnfinishedCreation);
    return failed("does not mount (error " + std::to_string(vfs.GetErrorCode()) + ")");
  }
  Tree tree;
  std::string error;
  if (!ReadTree(vfs, Driver::Mapped(id), tree, error)) return failed(error);
  if (!vfs.Unmount(root)) return failed("does not unmount");
  if (created && tree.empty()) return found(Outcome::kUnfinishedCreation);

  for (const auto& [expected, outcome] : {std::pair{&after, Outcome::kAfter}, std::pair{&before, Outcome::kBefore}}) {
    if (!expected->model.exists || expected->model.key != key || expected->model.tree != tree) continue;
    try {
      const ParsedPackage got = ParsePackage(ReadBytes(path), key);
      const std::string layout = DescribeLayoutDifference(got, *expected->layout, created);
      if (!layout.empty())
        return failed(std::string("contents of the state ") + (outcome == Outcome::kAfter ? "after" : "before") +
                      " but not its layout:" + layout);
    } catch (const std::exception& e) {
      return failed(std::string("the independent reader refuses it: ") + e.what());
    }
    return found(outcome);
  }
  return failed("neither state; against after:" + DescribeTreeDifference(tree, after.model.tree) +
                " against before:" + DescribeTreeDifference(tree, before.model.tree));
}

// ---- The runs -------------------------------------------------------------------------------

struct Variant {
  const char* name;
  Fault fault;
  uint64_t CallCounts::*counter;  // the calls it can hit
  int status;                     // how the faulty sequence ends
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

const Variant kVariants[] = {
    {"CrashBeforeCall", Fault::kCrashBefore, &CallCounts::changes, kCrashedStatus},
    {"TornWrite", Fault::kTornWrite, &CallCounts::writes, kCrashedStatus},
    {"ShortWrite", Fault::kShortWrite, &CallCounts::writes, kStoppedStatus},
};

// Runs the sequence once without faults: the model of every state, the layout the
// library gives each of them, and how many calls each phase makes.
class CrashTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    m_pristine['A'] = PristineA();
    m_pristine['B'] = PristineB();
    m_states.push_back(PristineWorld());
    for (Phase phase : kPhases) {
      World world = m_states.back();
      Driver model(world, m_dir.Path("model"));
      phase(model);
      m_states.push_back(world);
    }

    ASSERT_EQ(RunSequence(Fault::kNone, 0, true), 0);
    std::ifstream in(m_dir.Path("counts.txt"));
    for (CallCounts c; in >> c.changes >> c.writes;) m_phaseEnds.push_back(c);
    ASSERT_EQ(m_phaseEnds.size(), kPhaseCount);
    m_expected.assign(m_states.size(), {});
    for (size_t p = 0; p < m_states.size(); ++p) {
      for (const auto& [id, model] : m_states[p]) {
        SCOPED_TRACE(std::to_string(p) + id);
        ASSERT_EQ(p == 0 ? model.exists : PathExists(StatePath(p, id)), model.exists);
        Expected& expected = m_expected[p][id];
        expected.model = model;
        if (!model.exists) continue;
        const ParsedPackage saved = ParsePackage(p == 0 ? m_pristine.at(id) : ReadBytes(StatePath(p, id)), model.key);
        ASSERT_EQ(saved.dirtyFlag, 0);
        ASSERT_EQ(DescribeTreeDifference(TreeOf(saved), model.tree), "");
        ASSERT_EQ(DescribeOverlap(saved), "");
        expected.layout = saved;
      }
    }
    for (const char* backup : {"A_VFS_BAK.tmp", "B_VFS_BAK.tmp", "C_VFS_BAK.tmp"})
      ASSERT_FALSE(PathExists(Work() + "/" + backup)) << backup;
    std::vector<Check> checks;
    ASSERT_EQ(Verify(kPhaseCount, false, checks), 0);
  }

  std::string Work() const { return m_dir.Path("work"); }
  std::string StatePath(size_t phase, char id) const {
    return m_dir.Path("state" + std::to_string(phase) + "_" + id + ".vfs");
  }

  // The phase (1-based) in which the k-th call of a variant falls.
  size_t PhaseOf(uint64_t k, uint64_t CallCounts::*counter) const {
    size_t phase = 1;
    while (m_phaseEnds[phase - 1].*counter < k) ++phase;
    return phase;
  }

  // A fresh folder with the pristine packages.
  void ResetWork() const {
    fs::remove_all(Work());
    fs::create_directories(Work());
    for (const auto& [id, bytes] : m_pristine) WriteBytes(Work() + "/" + id + ".vfs", bytes);
  }

  // Runs the whole sequence on the pristine packages in a child with the given fault.
  // With record, the child writes the call counts at the end of every phase and a copy
  // of every package after it.
  int RunSequence(Fault fault, uint64_t at, bool record) const {
    ResetWork();
    return port::RunInChildProcess([&] {
      port::SetDebugOutputSink([](std::string_view) {});
      World world = m_states.front();
      std::ofstream counts;
      if (record) counts.open(m_dir.Path("counts.txt"));
      VFSHelper vfs;
      if (!vfs.Init(1u << 20)) return 2;
      Driver driver(world, Work(), &vfs, fault == Fault::kShortWrite);
      InstallFaultHooks(fault, at);
      int status = 0;
      for (size_t p = 0; p < kPhaseCount && status == 0; ++p) {
        kPhases[p](driver);
        if (driver.Failed()) {
          if (fault != Fault::kShortWrite)
            std::fprintf(stderr, "phase %zu: %s failed\n", p + 1, driver.FailedStep().c_str());
          status = fault == Fault::kShortWrite ? kStoppedStatus : 2;
        } else if (record) {
          const CallCounts c = CountedCalls();
          counts << c.changes << ' ' << c.writes << '\n';
          for (const auto& [id, package] : world)
            if (package.exists) fs::copy_file(driver.PackagePath(id), StatePath(p + 1, id));
        }
      }
      driver.UnmountRest();
      counts.close();
      // Ends without the instance's teardown, which waits for its preload thread to wake.
      port::EndProcessNow(status);
    });
  }

  // Checks every package in a fresh child against the states around the phase. The
  // verdict comes back as the exit status, each package's outcome through a file of
  // lines "<id> <outcome> <detail>".
  int Verify(size_t phase, bool crashed, std::vector<Check>& checks) const {
    const std::string result = m_dir.Path("verdict.txt");
    std::remove(result.c_str());
    const int status = port::RunInChildProcess([&] {
      port::SetDebugOutputSink([](std::string_view) {});
      InstallFaultHooks(Fault::kNone, 0);  // repairs need not wait for the disk either
      VFSHelper vfs;
      if (!vfs.Init(1u << 20)) return 2;
      std::ofstream out(result);
      bool ok = true;
      for (const auto& [id, expected] : m_expected[phase]) {
        const Check check =
            CheckPackage(vfs, Work() + "/" + id + ".vfs", id, m_expected[phase - 1].at(id), expected, crashed);
        ok = ok && check.outcome != Outcome::kFailed;
        out << id << ' ' << static_cast<int>(check.outcome) << ' ' << check.detail << '\n';
      }
      out.close();
      port::EndProcessNow(ok ? 0 : kMismatchStatus);  // without the instance's teardown, as above
    });
    checks.clear();
    std::ifstream in(result);
    std::string line;
    while (std::getline(in, line))
      if (line.size() >= 4) checks.push_back(Check{line[0], static_cast<Outcome>(line[2] - '0'), line.substr(4)});
    return status;
  }

  ScratchDir m_dir;
  std::map<char, Bytes> m_pristine;
  std::vector<World> m_states;                       // before the sequence and after each phase
  std::vector<CallCounts> m_phaseEnds;               // counts from the start to the end of each phase
  std::vector<std::map<char, Expected>> m_expected;  // the states with the layouts the library gave them
};

// For every call the variant can hit, the sequence is cut there and every package must
// be found as it was loaded or as it was saved in that phase; none may fail.
TEST_P(CrashTest, EveryPackageIsFoundAsLoadedOrAsSaved) {
  const Variant& v = GetParam();
  const uint64_t total = m_phaseEnds.back().*v.counter;
  uint64_t failed = 0;
  std::map<Outcome, uint64_t> outcomes;
  std::vector<Check> checks;
  for (uint64_t k = 1; k <= total; ++k) {
    const size_t phase = PhaseOf(k, v.counter);
    const int status = RunSequence(v.fault, k, false);
    const int verdict = Verify(phase, v.fault != Fault::kShortWrite, checks);
    bool ok = status == v.status && verdict == 0 && checks.size() == m_expected[phase].size();
    std::string detail;
    for (const Check& c : checks) {
      const PackageModel& before = m_states[phase - 1].at(c.id);
      const PackageModel& after = m_states[phase].at(c.id);
      // Only packages that the phase changes tell the two states apart.
      if (before.exists != after.exists || before.key != after.key || before.tree != after.tree) ++outcomes[c.outcome];
      if (c.outcome != Outcome::kFailed) continue;
      ok = false;
      detail += std::string(" [") + c.id + ": " + c.detail + "]";
    }
    if (ok) continue;
    ++failed;
    ADD_FAILURE() << v.name << " at call " << k << " (phase " << phase << "): sequence status " << status
                  << ", verdict " << verdict << detail;
  }
  std::printf("[ crash    ] %s: %llu crash points tried, %llu failed; changed packages found as loaded %llu, "
              "as saved %llu, as an unfinished creation %llu\n",
              v.name, static_cast<unsigned long long>(total), static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(outcomes[Outcome::kBefore]),
              static_cast<unsigned long long>(outcomes[Outcome::kAfter]),
              static_cast<unsigned long long>(outcomes[Outcome::kUnfinishedCreation]));
  EXPECT_EQ(failed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, CrashTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyrrel::testing
