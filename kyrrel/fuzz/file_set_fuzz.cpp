// Feeds arbitrary bytes to the file-set reader through the public interface: the input
// is written as a file-set file and loaded with BeginLoadFileSet by an instance that has
// a small package mounted, whose uuid is fixed so that inputs can name it. The reader
// must stay inside the file, resolve only names of that package, and leave the instance
// usable (EndLoadFileSet closes the set every time). The package's files are empty, so
// nothing is queued for the preload thread: its reads would run on after the input and
// upset the fuzzer's leak check of the run.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "scratch_file.h"
#include "vfshelper.h"

namespace {

// The uuid the mounted package gets; the seeds' groups name it.
constexpr uint8_t kUuid[16] = {'F', 'I', 'L', 'E', 'S', 'E', 'T', '-', 'F', 'U', 'Z', 'Z', 'U', 'U', 'I', 'D'};
constexpr uint32_t kUuidOffset = 73;  // in the package header

void Check(bool condition) {
  if (!condition) std::abort();
}

// One instance for the life of the process, with the package mounted read-only. The
// package file is removed as soon as it is mounted (the mount keeps it open), so that
// nothing outlives a run of the fuzzer.
struct Fixture {
  Fixture() : fileSetId(std::random_device{}() % 1000000) {
    const std::string package = fuzzing::ScratchPath("file_set_fuzz", ".vfs");
    folder = std::filesystem::path(package).parent_path();
    fileSetPath = (folder / ("VFS_FILE_SET_" + std::to_string(fileSetId) + ".bin")).string();
    Check(vfs.Init(1 << 20));
    VFS_CREATE_INFO info{};
    info.sectorSize = 4096;
    const uint32_t root = vfs.CreateVFSFile(package.c_str(), &info, "\\make");
    Check(root != 0);
    for (const char* path : {"\\a\\x.txt", "\\b.bin", "\\c\\d\\e.dat"})
      Check(vfs.CreateFile(root, path, false, RWFILTER_ID_STORE, 0));
    Check(vfs.Unmount(root));
    {
      std::fstream file(package, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(kUuidOffset);
      file.write(reinterpret_cast<const char*>(kUuid), sizeof kUuid);
    }
    Check(vfs.Mount(package.c_str(), "\\pkg", nullptr, 0, true) != 0);
    fuzzing::RemoveScratch(package);
  }

  kyrrel::VFSHelper vfs;
  uint32_t fileSetId;
  std::filesystem::path folder;  // file sets live in the current folder: this one, during a run
  std::string fileSetPath;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  const fuzzing::ScratchFile fileSet(fixture.fileSetPath, data, size);
  // The fuzzer writes its corpus by relative paths between runs: the current folder is
  // ours only while the input is read.
  const std::filesystem::path home = std::filesystem::current_path();
  std::filesystem::current_path(fixture.folder);
  fixture.vfs.BeginLoadFileSet(fixture.fileSetId);
  Check(fixture.vfs.EndLoadFileSet(fixture.fileSetId));
  std::filesystem::current_path(home);
  return 0;
}
