// Why packages are rebuilt in recorded order: a package of about 1 GiB (files of 4 KiB
// to 1 MiB; stored plain, zlib whole or in 64 KiB units, and small ones LZMA) is read
// file by file in a recorded order that is random with respect to its layout, once from
// the package as built and once from the same package rebuilt by SequenceVFS with those
// files first. Before every measured read the package's pages are dropped from the
// operating system's cache (posix_fadvise DONTNEED on that file only), so both sides
// read from the disk; rounds alternate, and each side's median counts. Warm rounds (pages
// cached) show the part of a read that is decoding, which the layout cannot change.
//   RATIO rebuilt_vs_original = read time from the original / from the rebuilt package.
// Also printed: the rebuild's own throughput beside `cp` of the same package (alternated;
// the rebuild saves durably, so cp + fsync is shown too).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "kyrrel/vfs.h"
#include "port/debug_output.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kPackageTarget = 1ull << 30;  // stored bytes of the package, about
constexpr uint32_t kMinFile = 4 << 10;
constexpr uint32_t kMaxFile = 1 << 20;
constexpr double kRecordedShare = 0.4;  // of the files, in the recorded order
constexpr int kReadRounds = 7;          // per side
constexpr int kWarmRounds = 3;          // per side
constexpr int kRebuildRounds = 3;       // per side
constexpr uint32_t kCacheBytes = 64u << 20;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark failed: %s\n", what);
    std::exit(1);
  }
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Instance {
  Instance() : vfs(CreateVFS()) { Check(vfs != nullptr && vfs->Init(kCacheBytes), "init"); }
  ~Instance() { ReleaseVFS(vfs); }
  VFS* vfs;
};

// Writes the file's dirty pages and drops all its pages from the page cache.
void DropFromPageCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  Check(fd >= 0, "open a package to drop its pages");
  Check(fsync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, "drop pages");
  close(fd);
}

void RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  Check(posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) == 0, "spawn cp");
  int status = 0;
  Check(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0, "cp failed");
}

struct FileSpec {
  std::string path;  // mount path
  uint32_t size;
};

// Builds the package; files in creation order, which is their layout order.
std::vector<FileSpec> BuildPackage(const std::string& package) {
  std::mt19937_64 random(20260301);
  Instance instance;
  VFS_CREATE_INFO info{};
  info.sectorSize = 4096;
  info.defaultRWFilterID = RWFILTER_ID_ZLIB;
  const uint32_t root = instance.vfs->CreateVFSFile(package.c_str(), &info, "\\build");
  Check(root != 0, "create the package");
  std::vector<FileSpec> files;
  uint64_t stored = 0;
  for (int i = 0; stored < kPackageTarget; ++i) {
    // Sizes spread evenly on a logarithmic scale from 4 KiB to 1 MiB.
    const double exponent = std::uniform_real_distribution<double>(12, 20)(random);
    const auto size = std::clamp(static_cast<uint32_t>(std::exp2(exponent)), kMinFile, kMaxFile);
    char name[48];
    std::snprintf(name, sizeof name, "\\d%02d\\f%05d.bin", i % 37, i);
    const std::vector<uint8_t> bytes = bench::GameLikeBytes(size, i);
    uint32_t filter = RWFILTER_ID_STORE, unit = 0;
    const auto pick = random() % 10;
    if (size <= (64u << 10) && pick < 2) {
      filter = RWFILTER_ID_LZMA;
    } else if (pick < 6) {
      filter = RWFILTER_ID_ZLIB;
      unit = pick < 4 ? 0 : 64u << 10;
    }
    Check(instance.vfs->CreateFile(root, name, false, filter, unit) &&
              instance.vfs->FillFile(root, name, bytes.data(), size),
          "add a file");
    files.push_back({name, size});
    stored += filter == RWFILTER_ID_STORE ? size : size / 2;  // about: the data compresses 2:1
  }
  Check(instance.vfs->Unmount(root), "save the package");
  return files;
}

// Opens a random share of the files in random order and writes that access sequence.
std::vector<std::string> Record(const std::string& package, const std::vector<FileSpec>& files,
                                const std::string& sequence) {
  std::vector<std::string> order;
  for (const FileSpec& file : files) order.push_back(file.path);
  std::mt19937_64 random(77);
  std::shuffle(order.begin(), order.end(), random);
  order.resize(static_cast<size_t>(order.size() * kRecordedShare));
  Instance instance;
  Check(instance.vfs->Mount(package.c_str(), "\\p", nullptr, 0, true) != 0, "mount to record");
  for (const std::string& path : order) {
    const uint32_t file = instance.vfs->OpenFile(("\\p" + path).c_str());
    Check(file != 0, "open to record");
    instance.vfs->CloseFile(file);
  }
  Check(instance.vfs->OutputSequenceFile(sequence.c_str()), "write the sequence");
  return order;
}

// Reads the files whole in the given order; returns the seconds and a checksum of the bytes.
double ReadInOrder(const std::string& package, const std::vector<std::string>& order, uint64_t& checksum) {
  Instance instance;
  Check(instance.vfs->Mount(package.c_str(), "\\p", nullptr, 0, true) != 0, "mount to read");
  std::vector<uint8_t> buffer(kMaxFile);
  checksum = 0;
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : order) {
    const uint32_t file = instance.vfs->OpenFile(("\\p" + path).c_str());
    uint32_t got = 0;
    Check(file != 0 && instance.vfs->ReadFile(file, buffer.data(), kMaxFile, &got), "read a file");
    instance.vfs->CloseFile(file);
    for (uint32_t i = 0; i < got; i += 4093) checksum = checksum * 31 + buffer[i];
    checksum += got;
  }
  return Since(start);
}

double Rebuild(const std::string& package, const std::string& sequence) {
  SequenceItem item{};
  Check(package.size() < sizeof item.vfsPath, "path length");
  std::memcpy(item.vfsPath, package.c_str(), package.size() + 1);
  const auto start = std::chrono::steady_clock::now();
  Check(SequenceVFS(sequence.c_str(), &item, 1), "rebuild");
  return Since(start);
}

}  // namespace

int main() {
  // Trace lines (one per copied file) would measure the terminal; errors still show.
  port::SetDebugOutputSink([](std::string_view text) {
    if (text.rfind("[VFS][TRACE]", 0) != 0) std::fwrite(text.data(), 1, text.size(), stderr);
  });
  bench::ScratchFolder scratch("kyrrel_rebuild_bench");
  const std::string original = (scratch.Path() / "original.vfs").string();
  const std::string rebuilt = (scratch.Path() / "rebuilt.vfs").string();
  const std::string work = (scratch.Path() / "work.vfs").string();
  const std::string copied = (scratch.Path() / "copied.vfs").string();
  const std::string sequence = (scratch.Path() / "sequence.bin").string();

  const auto buildStart = std::chrono::steady_clock::now();
  const std::vector<FileSpec> files = BuildPackage(original);
  const uint64_t packageBytes = fs::file_size(original);
  std::printf("package: %zu files of 4 KiB to 1 MiB, %.1f MB (built in %.1f s)\n", files.size(), packageBytes / 1e6,
              Since(buildStart));
  const std::vector<std::string> order = Record(original, files, sequence);
  uint64_t recordedBytes = 0;
  for (const FileSpec& file : files)
    if (std::find(order.begin(), order.end(), file.path) != order.end()) recordedBytes += file.size;
  std::printf("recorded: %zu files (%.1f MB) in random order\n", order.size(), recordedBytes / 1e6);

  fs::copy_file(original, rebuilt);
  Rebuild(rebuilt, sequence);

  // Reading in recorded order, alternating; every round from the disk. Then warm rounds
  // (the pages left cached), which show how much of a cold read is decoding.
  std::vector<double> originalSeconds, rebuiltSeconds, originalWarm, rebuiltWarm;
  uint64_t originalSum = 0, rebuiltSum = 0;
  for (int round = 0; round < kReadRounds; ++round) {
    DropFromPageCache(original);
    originalSeconds.push_back(ReadInOrder(original, order, originalSum));
    DropFromPageCache(rebuilt);
    rebuiltSeconds.push_back(ReadInOrder(rebuilt, order, rebuiltSum));
    Check(originalSum == rebuiltSum, "both packages give the same bytes");
  }
  for (int round = 0; round < kWarmRounds; ++round) {
    originalWarm.push_back(ReadInOrder(original, order, originalSum));
    rebuiltWarm.push_back(ReadInOrder(rebuilt, order, rebuiltSum));
  }

  // The rebuild against cp, alternating; each rebuild works on a fresh copy.
  std::vector<double> rebuildSeconds, cpSeconds, cpSyncSeconds;
  for (int round = 0; round < kRebuildRounds; ++round) {
    fs::copy_file(original, work, fs::copy_options::overwrite_existing);
    sync();
    rebuildSeconds.push_back(Rebuild(work, sequence));
    fs::remove(copied);
    sync();
    const auto start = std::chrono::steady_clock::now();
    RunTool({"cp", original, copied});
    cpSeconds.push_back(Since(start));
    DropFromPageCache(copied);  // its fsync makes the copy durable, as the rebuild's save does
    cpSyncSeconds.push_back(Since(start));
  }
  fs::remove(work);
  fs::remove(copied);

  std::printf("read rounds (original / rebuilt, s):");
  for (int round = 0; round < kReadRounds; ++round) std::printf(" %.2f/%.2f", originalSeconds[round], rebuiltSeconds[round]);
  std::printf("\n");
  const double originalMedian = Median(originalSeconds);
  const double rebuiltMedian = Median(rebuiltSeconds);
  const double rebuildThroughput = packageBytes / Median(rebuildSeconds) / 1e6;
  const double cpThroughput = packageBytes / Median(cpSeconds) / 1e6;
  const double cpSyncThroughput = packageBytes / Median(cpSyncSeconds) / 1e6;
  bench::PrintFigure("read in recorded order, original (cold)", originalMedian, "s");
  bench::PrintFigure("read in recorded order, rebuilt (cold)", rebuiltMedian, "s");
  bench::PrintFigure("  original", recordedBytes / originalMedian / 1e6, "MB/s");
  bench::PrintFigure("  rebuilt", recordedBytes / rebuiltMedian / 1e6, "MB/s");
  bench::PrintFigure("read in recorded order, original (warm)", Median(originalWarm), "s");
  bench::PrintFigure("read in recorded order, rebuilt (warm)", Median(rebuiltWarm), "s");
  // Decoding costs both sides the same; what the layout changes is the rest.
  bench::PrintFigure("  beyond decoding (cold - warm), original", originalMedian - Median(originalWarm), "s");
  bench::PrintFigure("  beyond decoding (cold - warm), rebuilt", rebuiltMedian - Median(rebuiltWarm), "s");
  bench::PrintFigure("rebuild (SequenceVFS): throughput", rebuildThroughput, "MB/s");
  bench::PrintFigure("cp of the package: throughput", cpThroughput, "MB/s");
  bench::PrintFigure("cp + fsync of the package: throughput", cpSyncThroughput, "MB/s");
  bench::PrintFigure("rebuild / cp", rebuildThroughput / cpThroughput, "x");
  bench::PrintFigure("rebuild / (cp + fsync)", rebuildThroughput / cpSyncThroughput, "x");
  bench::PrintRatio("rebuilt_vs_original", originalMedian / rebuiltMedian, 1.5);
  return 0;
}
