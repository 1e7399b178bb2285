// Write throughput of Kyrrel against its peers, in one run on the same folder: 10,000
// files of 1 to 64 KiB in a few subfolders plus eight files of 4 to 32 MiB. Our rounds and the
// peer's alternate (A B A B ...), best of each.
//   (a) a package built from the folder with CopyFiles (zlib, 4 MiB units) and saved,
//       against Info-ZIP's `zip -r -6` of the folder;
//   (b) every file copied from that package into a package with another key (stored
//       bytes move unchanged) and saved, against `cp` of the package file;
//   (c) a third of the entries deleted from the second package and the package saved,
//       reported as time per 1,000 entries.
// Prints one line per figure and "RATIO <name> <value>" lines (our throughput / the peer's).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "drop_trace_lines.h"
#include "kyrrel/vfs.h"
#include "vfshelper.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 10000;
constexpr int kLargeFiles = 8;
constexpr int kSubfolders = 8;
constexpr int kBuildRounds = 5;
constexpr int kCopyRounds = 5;
constexpr int kDeleteRounds = 3;
constexpr uint32_t kCacheBytes = 64u << 20;
constexpr char kSecondKey[] = "write-bench-second-key";

struct FileSpec {
  std::string relative;  // "d3/f00011.bin"
  uint64_t size;
};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Path of a file inside a mount: "\d3\f00011.bin".
std::string MountPath(const std::string& relative) {
  std::string path = "\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::unique_ptr<VFS> NewInstance() {
  auto vfs = std::unique_ptr<VFS>(new kyrrel::VFSHelper());
  Check(vfs->Init(kCacheBytes), "init");
  return vfs;
}

VFS_CREATE_INFO CreateInfo(const char* key) {
  VFS_CREATE_INFO info{};
  info.sectorSize = 4096;
  info.defaultRWFilterID = RWFILTER_ID_ZLIB;
  if (key != nullptr) {
    info.keySize = static_cast<uint32_t>(std::strlen(key));
    std::memcpy(info.key, key, info.keySize);
  }
  return info;
}

// Runs a peer program in `cwd` and waits for it; it must exit with status 0. Spawned
// without fork(), so our own memory is not marked copy-on-write and the next round of
// ours does not pay page faults for the peer's start.
void RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  Check(posix_spawn_file_actions_init(&actions) == 0, "spawn actions");
  Check(posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str()) == 0, "spawn chdir");
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Check(spawned == 0, "spawn a peer program (is it installed?)");
  int status = 0;
  Check(waitpid(child, &status, 0) == child, "waitpid");
  Check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "peer program failed");
}

// Writes back every dirty page of the machine, so that neither side of a comparison
// pays for the other's write-back.
void Settle() { sync(); }

// Waits until a file's data is on disk, as the package save does for the package.
void FlushToDisk(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  Check(fd >= 0 && fsync(fd) == 0, "fsync");
  close(fd);
}

std::vector<uint8_t> ReadWholeFile(const fs::path& path) {
  std::vector<uint8_t> bytes(fs::file_size(path));
  const int fd = open(path.c_str(), O_RDONLY);
  Check(fd >= 0, "open an original");
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    Check(n > 0, "read an original");
    done += static_cast<size_t>(n);
  }
  close(fd);
  return bytes;
}

struct Timing {
  double work = 0;  // copying or deleting
  double save = 0;  // the unmount that saves
  double Total() const { return work + save; }
};

Timing Best(const Timing& a, const Timing& b) { return a.Total() <= b.Total() ? a : b; }

// (a) Folder → new package with CopyFiles, saved at the unmount.
Timing BuildPackage(const std::string& folder, const std::string& package) {
  auto vfs = NewInstance();
  Timing timing;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t source = vfs->Mount(folder.c_str(), "\\src", nullptr, 0, true);
  Check(source != 0, "mount the folder");
  const VFS_CREATE_INFO info = CreateInfo(nullptr);
  const uint32_t target = vfs->CreateVFSFile(package.c_str(), &info, "\\pkg");
  Check(target != 0, "create the package");
  Check(vfs->CopyFiles(source, "\\", target, "\\", nullptr), "copy the folder into the package");
  timing.work = Since(start);
  const auto save = std::chrono::steady_clock::now();
  Check(vfs->Unmount(target), "save the package");
  timing.save = Since(save);
  return timing;
}

// (b) Package → new package with another key; stored bytes move unchanged.
Timing CopyPackage(const std::string& from, const std::string& to) {
  auto vfs = NewInstance();
  Timing timing;
  const auto start = std::chrono::steady_clock::now();
  const uint32_t source = vfs->Mount(from.c_str(), "\\old", nullptr, 0, true);
  Check(source != 0, "mount the first package");
  const VFS_CREATE_INFO info = CreateInfo(kSecondKey);
  const uint32_t target = vfs->CreateVFSFile(to.c_str(), &info, "\\new");
  Check(target != 0, "create the second package");
  Check(vfs->CopyFiles(source, "\\", target, "\\", nullptr), "copy between packages");
  timing.work = Since(start);
  const auto save = std::chrono::steady_clock::now();
  Check(vfs->Unmount(target), "save the second package");
  timing.save = Since(save);
  return timing;
}

// (c) Every third file deleted from a package mounted for writing, then the save.
struct DeleteTiming {
  double mount = 0;
  Timing timing;
};

DeleteTiming DeleteThird(const std::string& package, const std::vector<FileSpec>& files) {
  auto vfs = NewInstance();
  DeleteTiming result;
  auto start = std::chrono::steady_clock::now();
  const uint32_t root = vfs->Mount(package.c_str(), "\\pkg", kSecondKey, sizeof kSecondKey - 1, false);
  Check(root != 0, "mount the second package for writing");
  result.mount = Since(start);
  start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < files.size(); i += 3)
    Check(vfs->DeleteFile(root, MountPath(files[i].relative).c_str()), "delete a file");
  result.timing.work = Since(start);
  start = std::chrono::steady_clock::now();
  Check(vfs->Unmount(root), "save after the deletes");
  result.timing.save = Since(start);
  return result;
}

// Number of non-directory entries below a namespace directory.
size_t CountFiles(VFS& vfs, const std::string& directory) {
  size_t count = 0;
  VFileInfo info{};
  VFSFindHandle find = vfs.FindFirstChild(directory.c_str(), &info);
  if (find == nullptr) return 0;
  do {
    if ((info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0)
      count += CountFiles(vfs, directory + "\\" + info.name);
    else
      ++count;
  } while (vfs.FindNextChild(find, &info));
  vfs.FindClose(find);
  return count;
}

bool SameAsOriginal(VFS& vfs, const std::string& path, const std::vector<uint8_t>& original) {
  const uint32_t handle = vfs.OpenFile(path.c_str());
  if (handle == 0) return false;
  std::vector<uint8_t> bytes(original.size() + 1);
  uint32_t got = 0;
  const bool read = vfs.ReadFile(handle, bytes.data(), static_cast<uint32_t>(bytes.size()), &got);
  vfs.CloseFile(handle);
  return read && got == original.size() && std::memcmp(bytes.data(), original.data(), got) == 0;
}

// Reads a sample of files back through both packages (small and multi-unit large ones),
// checks the deleted ones are gone and the entry counts, so a broken run cannot pass.
void Verify(const std::string& folder, const std::string& first, const std::string& second,
            const std::vector<FileSpec>& files) {
  auto vfs = NewInstance();
  Check(vfs->Mount(first.c_str(), "\\p1", nullptr, 0, true) != 0, "verify: mount the first package");
  Check(vfs->Mount(second.c_str(), "\\p2", kSecondKey, sizeof kSecondKey - 1, true) != 0,
        "verify: mount the second package");
  Check(CountFiles(*vfs, "\\p1") == files.size(), "verify: entry count of the first package");
  Check(CountFiles(*vfs, "\\p2") == files.size() - (files.size() + 2) / 3, "verify: entry count after the deletes");
  for (size_t i = 0; i < files.size(); ++i) {
    const bool large = i >= kSmallFiles;
    if (!(large ? i % 7 == 1 : i % 499 == 0 || i % 499 == 1)) continue;
    const std::vector<uint8_t> original = ReadWholeFile(fs::path(folder) / files[i].relative);
    const std::string inside = MountPath(files[i].relative);
    Check(SameAsOriginal(*vfs, "\\p1" + inside, original), "verify: content of the first package");
    if (i % 3 == 0)
      Check(!vfs->FileExists(("\\p2" + inside).c_str()), "verify: a deleted file is gone");
    else
      Check(SameAsOriginal(*vfs, "\\p2" + inside, original), "verify: content of the second package");
  }
}

}  // namespace

int main() {
  bench::DropTraceLines();
  bench::ScratchFolder scratch("kyrrel_write_bench");
  const std::string work = scratch.Path().string();
  const std::string folder = (scratch.Path() / "folder").string();
  const std::string first = (scratch.Path() / "first.vfs").string();
  const std::string second = (scratch.Path() / "second.vfs").string();
  const std::string third = (scratch.Path() / "third.vfs").string();
  const std::string archive = (scratch.Path() / "out.zip").string();
  const std::string copied = (scratch.Path() / "copied.vfs").string();

  std::mt19937_64 random(20261215);
  std::vector<FileSpec> files;
  for (int i = 0; i < kSmallFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%d/f%05d.bin", i % kSubfolders, i);
    files.push_back({name, 1024 + random() % (64 * 1024 - 1024 + 1)});
  }
  for (int i = 0; i < kLargeFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "big/b%02d.bin", i);
    files.push_back({name, (4u << 20) + random() % ((28u << 20) + 1)});
  }
  uint64_t inputBytes = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    bench::WriteFile(fs::path(folder) / files[i].relative, bench::GameLikeBytes(files[i].size, i));
    inputBytes += files[i].size;
  }
  std::printf("data: %d files of 1-64 KiB and %d of 4-32 MiB, %.1f MB\n", kSmallFiles, kLargeFiles,
              inputBytes / 1e6);
  // Warm the operating system's page cache for the folder.
  for (const FileSpec& file : files) ReadWholeFile(fs::path(folder) / file.relative);

  // (a) Build, alternating with the peer so that drift hits both alike.
  Timing build{1e300, 0};
  double zipSeconds = 1e300;
  for (int round = 0; round < kBuildRounds; ++round) {
    fs::remove(first);
    Settle();
    build = Best(build, BuildPackage(folder, first));
    fs::remove(archive);
    Settle();
    const auto start = std::chrono::steady_clock::now();
    RunTool({"zip", "-r", "-6", "-q", "out.zip", "folder"}, work);
    zipSeconds = std::min(zipSeconds, Since(start));
  }
  const uint64_t packageBytes = fs::file_size(first);
  const uint64_t zipBytes = fs::file_size(archive);

  // (b) Package to package, against cp of the package file.
  Timing copy{1e300, 0};
  double cpSeconds = 1e300;
  double cpFlushedSeconds = 1e300;
  for (int round = 0; round < kCopyRounds; ++round) {
    fs::remove(second);
    Settle();
    copy = Best(copy, CopyPackage(first, second));
    fs::remove(copied);
    Settle();
    const auto start = std::chrono::steady_clock::now();
    RunTool({"cp", "first.vfs", "copied.vfs"}, work);
    cpSeconds = std::min(cpSeconds, Since(start));
    FlushToDisk(copied);
    cpFlushedSeconds = std::min(cpFlushedSeconds, Since(start));
  }
  Check(fs::file_size(copied) == packageBytes, "cp copied the whole package");
  const uint64_t secondBytes = fs::file_size(second);

  // (c) Deletes and the save, each round on a fresh copy of the second package.
  DeleteTiming deletes{1e300, {1e300, 0}};
  const size_t deleted = (files.size() + 2) / 3;
  for (int round = 0; round < kDeleteRounds; ++round) {
    fs::remove(third);
    RunTool({"cp", "second.vfs", "third.vfs"}, work);
    Settle();
    const DeleteTiming timing = DeleteThird(third, files);
    if (timing.timing.Total() < deletes.timing.Total()) deletes = timing;
  }

  Verify(folder, first, third, files);
  std::printf("sizes: package %.1f MB, zip %.1f MB, second package %.1f MB; verified\n", packageBytes / 1e6,
              zipBytes / 1e6, secondBytes / 1e6);

  const double buildThroughput = inputBytes / build.Total() / 1e6;
  const double zipThroughput = inputBytes / zipSeconds / 1e6;
  const double copyThroughput = packageBytes / copy.Total() / 1e6;
  const double cpThroughput = packageBytes / cpSeconds / 1e6;
  bench::PrintFigure("build: CopyFiles folder -> package", build.work, "s");
  bench::PrintFigure("build: save at unmount", build.save, "s");
  bench::PrintFigure("build: throughput (input bytes)", buildThroughput, "MB/s");
  bench::PrintFigure("zip -r -6: throughput (input bytes)", zipThroughput, "MB/s");
  bench::PrintFigure("copy: CopyFiles package -> package", copy.work, "s");
  bench::PrintFigure("copy: save at unmount", copy.save, "s");
  bench::PrintFigure("copy: throughput (package bytes)", copyThroughput, "MB/s");
  bench::PrintFigure("cp: throughput (package bytes)", cpThroughput, "MB/s");
  // The save makes the package durable (its crash safety needs that); cp leaves the copy
  // in the page cache. For the record, cp with the copy flushed to disk as well:
  const double cpFlushedThroughput = packageBytes / cpFlushedSeconds / 1e6;
  bench::PrintFigure("cp + fsync of the copy: throughput", cpFlushedThroughput, "MB/s");
  bench::PrintFigure("delete: mount for writing", deletes.mount * 1e3, "ms");
  bench::PrintFigure("delete: DeleteFile per 1,000 entries", deletes.timing.work * 1e3 / (deleted / 1e3), "ms");
  bench::PrintFigure("delete: save per 1,000 entries", deletes.timing.save * 1e3 / (deleted / 1e3), "ms");
  bench::PrintFigure("delete + save per 1,000 entries", deletes.timing.Total() * 1e3 / (deleted / 1e3), "ms");

  bench::PrintRatio("build_vs_zip", buildThroughput / zipThroughput, 2.0);
  bench::PrintRatio("copy_vs_cp", copyThroughput / cpThroughput, 0.5);
  bench::PrintRatio("copy_vs_cp_fsync", copyThroughput / cpFlushedThroughput, 1.0);
  return 0;
}
