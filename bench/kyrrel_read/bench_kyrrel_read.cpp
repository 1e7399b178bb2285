// Read throughput of Kyrrel against its peers, in one run on the same data:
// 10,000 files of 1 to 64 KiB, as a package (half stored, half zlib in 64 KiB units),
// as a plain folder and as a zip archive with stored entries; and large files of 16 to
// 256 MiB compressed in 4 KiB and 64 KiB units, read whole. Our rounds and the peer's
// alternate (A B A B ...), best of each. Prints one line per figure and
// "RATIO <name> <value>" lines (our throughput / the peer's).
//
// "Cold" here means: a fresh VFS instance for every round (its block cache empty) while
// the operating system's page cache holds both sides' files (each was read just
// before). "Dropped" means both sides' files were written back and their pages dropped
// from the page cache before every round (posix_fadvise DONTNEED), so that every byte
// comes from the disk; mincore checks after each drop that no page stayed, and the
// output says how many did. (A virtual disk may still answer from the host's cache,
// which no guest can see: the folder beside it shows what the disk gives.)
#include <fcntl.h>
#include <physfs.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "drop_trace_lines.h"
#include "kyrrel/vfs.h"
#include "statistics.h"
#include "vfshelper.h"

namespace {

constexpr int kFileCount = 10000;
constexpr uint32_t kUnitSize = 65536;
constexpr int kRounds = 5;
constexpr uint32_t kCacheBytes = 1u << 30;  // above the data size: nothing is evicted

struct FileSpec {
  std::string relative;  // "d00/f00000.bin"
  std::vector<uint8_t> bytes;
  bool zlib;
};

std::string VfsPath(const std::string& relative) {
  std::string path = "\\data\\" + relative;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

std::unique_ptr<VFS> NewInstance() { return std::unique_ptr<VFS>(new kyrrel::VFSHelper()); }

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::exit(1);
  }
}

size_t TotalBytes(const std::vector<const FileSpec*>& files) {
  size_t total = 0;
  for (const FileSpec* file : files) total += file->bytes.size();
  return total;
}

// Reads every file whole through an instance; returns the bytes read.
size_t ReadAll(VFS& vfs, const std::vector<const FileSpec*>& files, std::vector<uint8_t>& buffer) {
  size_t total = 0;
  for (const FileSpec* file : files) {
    const uint32_t handle = vfs.OpenFile(VfsPath(file->relative).c_str());
    Check(handle != 0, "open through the VFS");
    const uint32_t size = vfs.GetFileSize(handle);
    uint32_t got = 0;
    Check(vfs.ReadFile(handle, buffer.data(), size, &got) && got == size, "read through the VFS");
    vfs.CloseFile(handle);
    total += got;
  }
  return total;
}

// A new package (4 KiB sectors, zlib by default) mounted for writing at mountPath.
uint32_t CreatePackage(VFS& vfs, const std::string& package, const char* mountPath) {
  VFS_CREATE_INFO info{};
  info.sectorSize = 4096;
  info.defaultRWFilterID = RWFILTER_ID_ZLIB;
  const uint32_t root = vfs.CreateVFSFile(package.c_str(), &info, mountPath);
  Check(root != 0, "create a package");
  return root;
}

std::unique_ptr<VFS> MountPackage(const std::string& package) {
  auto vfs = NewInstance();
  Check(vfs->Init(kCacheBytes), "init");
  Check(vfs->Mount(package.c_str(), "\\data", nullptr, 0, true) != 0, "mount the package");
  return vfs;
}

// One cold round: a fresh instance (not timed), every file read whole (timed).
double ColdRound(const std::string& package, const std::vector<const FileSpec*>& files, std::vector<uint8_t>& buffer) {
  auto vfs = MountPackage(package);
  return bench::Seconds([&] { ReadAll(*vfs, files, buffer); });
}

// One round of the folder: open, read and close every file.
double FolderRound(const std::string& folder, const std::vector<const FileSpec*>& files,
                   std::vector<uint8_t>& buffer) {
  return bench::Seconds([&] {
    for (const FileSpec* file : files) {
      const int fd = open((folder + "/" + file->relative).c_str(), O_RDONLY);
      Check(fd >= 0, "open in the folder");
      Check(read(fd, buffer.data(), file->bytes.size()) == static_cast<ssize_t>(file->bytes.size()), "folder read");
      close(fd);
    }
  });
}

bench::PageCount DropFolder(const std::string& folder, const std::vector<const FileSpec*>& files) {
  bench::PageCount total;
  for (const FileSpec* file : files) {
    const bench::PageCount one = bench::DropPageCache(folder + "/" + file->relative);
    total.pages += one.pages;
    total.resident += one.resident;
  }
  return total;
}

// One round of libzip; with checkCrc false the entries are read raw (stored entries
// are their plain bytes) and no CRC-32 is computed, as a package read computes none.
double LibzipRound(zip_t* archive, const std::vector<const FileSpec*>& files, std::vector<uint8_t>& buffer,
                   bool checkCrc) {
  return bench::Seconds([&] {
    for (const FileSpec* file : files) {
      zip_file_t* entry = zip_fopen(archive, file->relative.c_str(), checkCrc ? 0 : ZIP_FL_COMPRESSED);
      Check(entry != nullptr, "libzip entry");
      Check(zip_fread(entry, buffer.data(), file->bytes.size()) == static_cast<zip_int64_t>(file->bytes.size()),
            "libzip read");
      zip_fclose(entry);
    }
  });
}

double PhysfsRound(const std::vector<const FileSpec*>& files, std::vector<uint8_t>& buffer) {
  return bench::Seconds([&] {
    for (const FileSpec* file : files) {
      PHYSFS_File* entry = PHYSFS_openRead(file->relative.c_str());
      Check(entry != nullptr, "PhysicsFS open");
      Check(PHYSFS_readBytes(entry, buffer.data(), file->bytes.size()) ==
                static_cast<PHYSFS_sint64>(file->bytes.size()),
            "PhysicsFS read");
      PHYSFS_close(entry);
    }
  });
}

// zlib's own inflate over the same 64 KiB units the package stores, into one reused
// buffer: the peer of the package's zlib half.
class InflatePeer {
 public:
  explicit InflatePeer(const std::vector<const FileSpec*>& files) {
    for (const FileSpec* file : files) {
      for (size_t at = 0; at < file->bytes.size(); at += kUnitSize) {
        const size_t n = std::min<size_t>(kUnitSize, file->bytes.size() - at);
        uLongf bound = compressBound(n);
        std::vector<uint8_t> unit(bound);
        Check(compress2(unit.data(), &bound, file->bytes.data() + at, n, Z_DEFAULT_COMPRESSION) == Z_OK, "compress");
        unit.resize(bound);
        m_units.push_back(std::move(unit));
        m_plainBytes += n;
      }
    }
    Check(inflateInit(&m_stream) == Z_OK, "inflateInit");
  }
  ~InflatePeer() { inflateEnd(&m_stream); }

  double Round(std::vector<uint8_t>& buffer) {
    return bench::Seconds([&] {
      for (const auto& unit : m_units) {
        inflateReset(&m_stream);
        m_stream.next_in = const_cast<Bytef*>(unit.data());
        m_stream.avail_in = static_cast<uInt>(unit.size());
        m_stream.next_out = buffer.data();
        m_stream.avail_out = kUnitSize;
        Check(inflate(&m_stream, Z_FINISH) == Z_STREAM_END, "inflate");
      }
    });
  }
  size_t PlainBytes() const { return m_plainBytes; }

 private:
  std::vector<std::vector<uint8_t>> m_units;
  size_t m_plainBytes = 0;
  z_stream m_stream{};
};

// Large files compressed in units: read whole, uncached, throughput per size. It must
// not fall as files grow (each read finds its unit without going over the table).
void LargeFiles(const bench::ScratchFolder& scratch) {
  const std::string package = (scratch.Path() / "large.vfs").string();
  const uint32_t sizesMiB[] = {16, 64, 256};
  const uint32_t units[] = {4096, 65536};
  {
    auto vfs = NewInstance();
    const uint32_t root = CreatePackage(*vfs, package, "\\large");
    for (uint32_t mib : sizesMiB) {
      const std::vector<uint8_t> bytes = bench::GameLikeBytes(size_t{mib} << 20, mib);
      for (uint32_t unit : units) {
        const std::string path = "\\f" + std::to_string(mib) + "_" + std::to_string(unit);
        Check(vfs->CreateFile(root, path.c_str(), false, RWFILTER_ID_ZLIB, unit), "create a large file");
        Check(vfs->FillFile(root, path.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())),
              "fill a large file");
      }
    }
    Check(vfs->Unmount(root), "save the large package");
  }
  std::vector<uint8_t> chunk(1 << 20);
  for (uint32_t unit : units) {
    auto vfs = NewInstance();
    Check(vfs->Init(0), "init uncached");
    Check(vfs->Mount(package.c_str(), "\\large", nullptr, 0, true) != 0, "mount the large package");
    const auto readWhole = [&](uint32_t mib) {
      const std::string path = "\\large\\f" + std::to_string(mib) + "_" + std::to_string(unit);
      return bench::Seconds([&] {
        const uint32_t handle = vfs->OpenFile(path.c_str());
        Check(handle != 0, "open a large file");
        uint32_t got = 0;
        uint64_t total = 0;
        while (vfs->ReadFile(handle, chunk.data(), static_cast<uint32_t>(chunk.size()), &got) && got != 0) total += got;
        Check(total == (uint64_t{mib} << 20), "read a large file whole");
        vfs->CloseFile(handle);
      });
    };
    // Every size is read once per round, so that load on the machine falls on all alike.
    double best[std::size(sizesMiB)];
    std::fill(std::begin(best), std::end(best), 1e300);
    for (int round = 0; round < 5; ++round) {
      for (size_t i = 0; i < std::size(sizesMiB); ++i) best[i] = std::min(best[i], readWhole(sizesMiB[i]));
    }
    for (size_t i = 0; i < std::size(sizesMiB); ++i) {
      bench::PrintFigure("large file " + std::to_string(sizesMiB[i]) + " MiB, " + std::to_string(unit / 1024) +
                             " KiB units, uncached",
                         (uint64_t{sizesMiB[i]} << 20) / best[i] / 1e6, "MB/s");
    }
    const double first = (uint64_t{sizesMiB[0]} << 20) / best[0];
    const double last = (uint64_t{sizesMiB[std::size(sizesMiB) - 1]} << 20) / best[std::size(sizesMiB) - 1];
    bench::PrintRatio("large_units_flat_" + std::to_string(unit / 1024) + "k", last / first, 0.9);
  }
}

}  // namespace

int main(int, char** argv) {
  bench::DropTraceLines();
  bench::ScratchFolder scratch("kyrrel_read_bench");
  const std::string folder = (scratch.Path() / "folder").string();
  const std::string package = (scratch.Path() / "data.vfs").string();
  const std::string archive = (scratch.Path() / "data.zip").string();

  std::mt19937_64 random(20261214);
  std::vector<FileSpec> files;
  for (int i = 0; i < kFileCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%05d.bin", i % 100, i);
    const size_t size = 1024 + random() % (64 * 1024 - 1024 + 1);
    files.push_back({name, bench::GameLikeBytes(size, i), i % 2 == 1});
  }
  std::vector<const FileSpec*> all, stored, compressed;
  for (const FileSpec& file : files) {
    all.push_back(&file);
    (file.zlib ? compressed : stored).push_back(&file);
    bench::WriteFile(std::filesystem::path(folder) / file.relative, file.bytes);
  }

  {  // The package, written through the library itself.
    auto vfs = NewInstance();
    const uint32_t root = CreatePackage(*vfs, package, "\\data");
    for (const FileSpec& file : files) {
      const std::string path = VfsPath(file.relative).substr(5);  // mount path below "\data"
      Check(vfs->CreateFile(root, path.c_str(), false, file.zlib ? RWFILTER_ID_ZLIB : RWFILTER_ID_STORE,
                            file.zlib ? kUnitSize : 0),
            "create a package file");
      Check(vfs->FillFile(root, path.c_str(), file.bytes.data(), static_cast<uint32_t>(file.bytes.size())),
            "fill a package file");
    }
    Check(vfs->Unmount(root), "save the package");
  }
  {  // The zip archive with stored entries.
    int error = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    Check(zip != nullptr, "create the zip");
    for (const FileSpec& file : files) {
      zip_source_t* source = zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
      const zip_int64_t index = zip_file_add(zip, file.relative.c_str(), source, ZIP_FL_OVERWRITE);
      Check(index >= 0, "add a zip entry");
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    Check(zip_close(zip) == 0, "write the zip");
  }
  Check(PHYSFS_init(argv[0]) != 0, "PhysicsFS init");
  Check(PHYSFS_mount(archive.c_str(), nullptr, 0) != 0, "PhysicsFS mount");
  int zipError = 0;
  zip_t* zipArchive = zip_open(archive.c_str(), ZIP_RDONLY, &zipError);
  Check(zipArchive != nullptr, "libzip open");

  std::vector<uint8_t> buffer(64 * 1024);
  const size_t totalBytes = TotalBytes(all);
  std::printf("data: %d files, %.1f MB (stored half %.1f MB, zlib half %.1f MB)\n", kFileCount, totalBytes / 1e6,
              TotalBytes(stored) / 1e6, TotalBytes(compressed) / 1e6);
  std::printf("cold: a fresh VFS instance per round (its block cache empty), the page cache warm for both sides\n");
  std::printf("dropped: both sides' files written back and dropped from the page cache before every round\n");

  // Warm the operating system's page cache for every copy of the data.
  FolderRound(folder, all, buffer);
  ColdRound(package, all, buffer);
  LibzipRound(zipArchive, all, buffer, true);

  const double mountSeconds = bench::BestSeconds(kRounds, [&] { MountPackage(package); });
  bench::PrintFigure("mount (10,000 entries)", mountSeconds * 1e3, "ms");

  const auto mbps = [](size_t bytes, double seconds) { return bytes / seconds / 1e6; };
  const bench::Alternated storedVsFolder = bench::Alternate(
      kRounds, [&] { return ColdRound(package, stored, buffer); }, [&] { return FolderRound(folder, stored, buffer); });
  const bench::Alternated allVsFolder = bench::Alternate(
      kRounds, [&] { return ColdRound(package, all, buffer); }, [&] { return FolderRound(folder, all, buffer); });
  auto warmVfs = MountPackage(package);
  ReadAll(*warmVfs, all, buffer);
  ReadAll(*warmVfs, all, buffer);  // blocks enter the cache on their second read
  const bench::Alternated warmVsFolder = bench::Alternate(
      kRounds, [&] { return bench::Seconds([&] { ReadAll(*warmVfs, all, buffer); }); },
      [&] { return FolderRound(folder, all, buffer); });
  InflatePeer inflate(compressed);
  const bench::Alternated zlibVsInflate = bench::Alternate(
      kRounds, [&] { return ColdRound(package, compressed, buffer); }, [&] { return inflate.Round(buffer); });
  const bench::Alternated storedVsLibzip = bench::Alternate(
      kRounds, [&] { return ColdRound(package, stored, buffer); },
      [&] { return LibzipRound(zipArchive, stored, buffer, false); });
  const double libzipCrcSeconds =
      bench::BestSeconds(kRounds, [&] { LibzipRound(zipArchive, stored, buffer, true); });
  const bench::Alternated allVsPhysfs = bench::Alternate(
      kRounds, [&] { return bench::Seconds([&] { ReadAll(*warmVfs, all, buffer); }); },
      [&] { return PhysfsRound(all, buffer); });
  // The most pages that stayed resident after a drop, over all rounds, on each side.
  bench::PageCount packageKept, folderKept;
  const auto keepWorst = [](bench::PageCount& worst, const bench::PageCount& now) {
    worst.pages = now.pages;
    worst.resident = std::max(worst.resident, now.resident);
  };
  const bench::Alternated droppedVsFolder = bench::Alternate(
      kRounds,
      [&] {
        keepWorst(packageKept, bench::DropPageCache(package));
        return ColdRound(package, stored, buffer);
      },
      [&] {
        keepWorst(folderKept, DropFolder(folder, stored));
        return FolderRound(folder, stored, buffer);
      });

  const double folderStored = mbps(TotalBytes(stored), storedVsFolder.peer);
  const double coldStored = mbps(TotalBytes(stored), storedVsFolder.ours);
  const double folderAll = mbps(totalBytes, allVsFolder.peer);
  const double coldAll = mbps(totalBytes, allVsFolder.ours);
  const double warmAll = mbps(totalBytes, warmVsFolder.ours);
  const double folderAllAgain = mbps(totalBytes, warmVsFolder.peer);
  const double coldZlib = mbps(TotalBytes(compressed), zlibVsInflate.ours);
  const double inflateRate = mbps(inflate.PlainBytes(), zlibVsInflate.peer);
  bench::PrintFigure("folder open/read/close, stored half", folderStored, "MB/s");
  bench::PrintFigure("VFS cold, stored half", coldStored, "MB/s");
  bench::PrintFigure("folder open/read/close, all files", folderAll, "MB/s");
  bench::PrintFigure("VFS cold, all files", coldAll, "MB/s");
  bench::PrintFigure("VFS warm, all files", warmAll, "MB/s");
  bench::PrintFigure("folder, all files (beside warm)", folderAllAgain, "MB/s");
  bench::PrintFigure("VFS cold, zlib half (plain bytes)", coldZlib, "MB/s");
  bench::PrintFigure("zlib inflate, same units (plain bytes)", inflateRate, "MB/s");
  bench::PrintFigure("VFS cold, stored half (beside libzip)", mbps(TotalBytes(stored), storedVsLibzip.ours), "MB/s");
  bench::PrintFigure("libzip, stored half, raw (no CRC)", mbps(TotalBytes(stored), storedVsLibzip.peer), "MB/s");
  bench::PrintFigure("libzip, stored half, CRC checked", mbps(TotalBytes(stored), libzipCrcSeconds), "MB/s");
  bench::PrintFigure("PhysicsFS, all files", mbps(totalBytes, allVsPhysfs.peer), "MB/s");
  bench::PrintFigure("VFS dropped, stored half", mbps(TotalBytes(stored), droppedVsFolder.ours), "MB/s");
  bench::PrintFigure("folder dropped, stored half", mbps(TotalBytes(stored), droppedVsFolder.peer), "MB/s");
  // More than 1% of a side's pages left resident means that side read memory, not the disk.
  const auto dropFailed = [](const bench::PageCount& kept) { return kept.resident * 100 > kept.pages; };
  std::printf("dropped: pages still resident after a drop (mincore, worst round): package %llu of %llu, folder %llu "
              "of %llu%s\n",
              static_cast<unsigned long long>(packageKept.resident), static_cast<unsigned long long>(packageKept.pages),
              static_cast<unsigned long long>(folderKept.resident), static_cast<unsigned long long>(folderKept.pages),
              dropFailed(packageKept) || dropFailed(folderKept) ? " (NOT DROPPED: the dropped figures read memory)" : "");
  bench::PrintFigure("warm read per file", 1e6 * warmVsFolder.ours / kFileCount, "us");
  bench::PrintFigure("folder read per file", 1e6 * warmVsFolder.peer / kFileCount, "us");

  // Random 4 KiB reads inside unit-compressed files, uncached: each decodes one unit.
  {
    auto vfs = NewInstance();
    Check(vfs->Init(0), "init uncached");
    Check(vfs->Mount(package.c_str(), "\\data", nullptr, 0, true) != 0, "mount uncached");
    std::vector<const FileSpec*> large;
    for (const FileSpec* file : compressed)
      if (file->bytes.size() >= 8192) large.push_back(file);
    constexpr int kReads = 2000;
    const uint64_t before = kyrrel::statistics::UnitsDecoded();
    for (int i = 0; i < kReads; ++i) {
      const FileSpec* file = large[random() % large.size()];
      const uint32_t blocks = static_cast<uint32_t>(file->bytes.size() / 4096);
      const uint32_t offset = static_cast<uint32_t>(random() % blocks) * 4096;
      const uint32_t handle = vfs->OpenFile(VfsPath(file->relative).c_str());
      vfs->SeekFile(handle, static_cast<int32_t>(offset), 0);
      uint32_t got = 0;
      Check(vfs->ReadFile(handle, buffer.data(), 4096, &got), "random read");
      Check(std::memcmp(buffer.data(), file->bytes.data() + offset, got) == 0, "random read content");
      vfs->CloseFile(handle);
    }
    const double perRead = static_cast<double>(kyrrel::statistics::UnitsDecoded() - before) / kReads;
    bench::PrintFigure("units decoded per random 4 KiB read", perRead, "units");
    std::printf("RATIO units_decoded_per_random_read %.3f (target <= 1.00%s)\n", perRead,
                perRead <= 1.0 ? "" : ", MISSED");
  }

  bench::PrintRatio("warm_vs_folder", warmAll / folderAllAgain, 3.0);
  bench::PrintRatio("cold_stored_vs_folder", coldStored / folderStored, 1.3);
  bench::PrintRatio("cold_all_vs_folder", coldAll / folderAll, 1.0);
  bench::PrintRatio("dropped_stored_vs_folder", droppedVsFolder.peer / droppedVsFolder.ours, 0.9);
  // libzip reads the stored entries raw (no CRC-32, as a package read computes none).
  bench::PrintRatio("cold_stored_vs_libzip", storedVsLibzip.peer / storedVsLibzip.ours, 1.0);
  bench::PrintRatio("cold_zlib_vs_inflate", coldZlib / inflateRate, 1.4);
  // PhysicsFS reads a zip of stored entries, so against the package's zlib half only a
  // warm read compares like with like.
  bench::PrintRatio("warm_package_vs_physfs", allVsPhysfs.peer / allVsPhysfs.ours, 2.0);
  zip_close(zipArchive);
  PHYSFS_unmount(archive.c_str());

  LargeFiles(scratch);
  PHYSFS_deinit();
  return 0;
}
