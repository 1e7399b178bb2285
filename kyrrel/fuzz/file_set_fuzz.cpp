// Feeds arbitrary bytes to the file-set reader through the public interface: the input
// is written as a file-set file and loaded with BeginLoadFileSet by an instance that has
// a small package mounted, whose uuid is fixed so that inputs can name it. The reader
// must stay inside the file, queue only paths of that package, and leave the instance
// usable (EndLoadFileSet closes the set every time).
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

bool AddFile(VFS& vfs, uint32_t root, const char* path, uint32_t filter, const std::string& content) {
  return vfs.CreateFile(root, path, false, filter, 0) &&
         (content.empty() || vfs.FillFile(root, path, content.data(), static_cast<uint32_t>(content.size())));
}

// One instance for the life of the process, with the package mounted read-only. The
// package file is removed as soon as it is mounted (the mount keeps it open), so that
// nothing outlives a run of the fuzzer.
struct Fixture {
  Fixture() : fileSetId(std::random_device{}() % 1000000) {
    const std::string package = fuzzing::ScratchPath("file_set_fuzz", ".vfs");
    std::filesystem::current_path(std::filesystem::path(package).parent_path());
    fileSetPath = (std::filesystem::current_path() / ("VFS_FILE_SET_" + std::to_string(fileSetId) + ".bin")).string();
    Check(vfs.Init(1 << 20));
    VFS_CREATE_INFO info{};
    info.sectorSize = 4096;
    const uint32_t root = vfs.CreateVFSFile(package.c_str(), &info, "\\make");
    Check(root != 0);
    Check(AddFile(vfs, root, "\\a\\x.txt", RWFILTER_ID_ZLIB, std::string(5000, 'x')));
    Check(AddFile(vfs, root, "\\b.bin", RWFILTER_ID_STORE, std::string(3000, 'b')));
    Check(AddFile(vfs, root, "\\c.empty", RWFILTER_ID_STORE, ""));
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
  std::string fileSetPath;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Destroyed at exit, which stops the preload thread before the leak check looks at
  // the blocks it may still be filling.
  static Fixture fixture;
  const fuzzing::ScratchFile fileSet(fixture.fileSetPath, data, size);
  fixture.vfs.BeginLoadFileSet(fixture.fileSetId);
  Check(fixture.vfs.EndLoadFileSet(fixture.fileSetId));
  return 0;
}
