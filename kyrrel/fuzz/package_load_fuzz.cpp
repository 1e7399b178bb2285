// Feeds arbitrary bytes to the package engine as a package file, optionally with a
// backup file next to it so that the repair path runs, loads it read-only and for
// writing, lists every entry, reads every file whole and unloads; with a flag it also
// changes the package (create, write, delete, rekey), saves it and reads the result.
// The input layout is package_load_input.h's.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "buffer.h"
#include "filecaches.h"
#include "handleallocator.h"
#include "package_load_input.h"
#include "scratch_file.h"
#include "vfilesys.h"
#include "vfs_format.h"

namespace {

constexpr uint32_t kReadChunk = 1u << 20;
constexpr uint64_t kReadLimitPerFile = 4u << 20;  // decoded bytes read of one file
constexpr size_t kEntryLimit = 4096;

void Check(bool condition) {
  if (!condition) std::abort();
}

// The package and its backup, rewritten for every run and removed when it ends.
struct ScratchFiles {
  ScratchFiles()
      : package(fuzzing::ScratchPath("package_load_fuzz", ".vfs")), backup(kyrrel::GetBackupPath(package)) {}
  ~ScratchFiles() {
    fuzzing::RemoveScratch(package);
    fuzzing::RemoveScratch(backup);
  }

  void Put(const uint8_t* data, size_t size, const uint8_t* backupData, size_t backupSize, bool withBackup) const {
    fuzzing::WriteScratch(package, data, size);
    fuzzing::RemoveScratch(backup);
    if (withBackup) fuzzing::WriteScratch(backup, backupData, backupSize);
  }

  const std::string package;
  const std::string backup;
};

// Lists the tree breadth first and reads every file.
void Walk(kyrrel::VFileSys& fs, uint32_t fileCount) {
  std::deque<std::string> directories{"\\"};
  std::vector<std::string> files;
  size_t seen = 0;
  while (!directories.empty() && seen < kEntryLimit) {
    const std::string directory = directories.front();
    directories.pop_front();
    VFileInfo info;
    kyrrel::IFileIterator* it = fs.FindFirstChild(directory, &info);
    if (it == nullptr) continue;
    do {
      ++seen;
      Check(info.nameIndex < fileCount);
      const std::string child = (directory == "\\" ? directory : directory + "\\") + info.name;
      if (info.attributes & VFS_ATTRIBUTE_DIRECTORY)
        directories.push_back(child);
      else
        files.push_back(child);
    } while (seen < kEntryLimit && fs.FindNextChild(it, &info));
    fs.FindClose(it);
  }
  std::vector<uint8_t> buffer(kReadChunk);
  for (const std::string& path : files) {
    VFileInfo info;
    fs.GetFileInfo(path, &info);
    const uint32_t handle = fs.OpenFile(path);
    if (handle == 0) continue;
    const uint32_t size = fs.GetFileSize(handle);
    uint64_t total = 0;
    uint32_t got = 0;
    while (total < kReadLimitPerFile && fs.ReadFile(handle, buffer.data(), kReadChunk, &got) && got != 0) {
      Check(got <= kReadChunk && total + got <= size);
      total += got;
    }
    // A read in the middle of a unit and one at the end.
    if (size > 5000 && fs.SeekFile(handle, static_cast<int32_t>(size / 2 - 1000), 0) >= 0)
      fs.ReadFile(handle, buffer.data(), 3000, &got);
    fs.SeekFile(handle, 0, 2);
    Check(fs.ReadFile(handle, buffer.data(), 10, &got) && got == 0);
    fs.CloseFile(handle);
    kyrrel::Buffer raw;
    fs.ReadRawFile(path, raw);
  }
  std::string name;
  for (uint32_t i = 0; i < fileCount && i < kEntryLimit; ++i) Check(fs.GetFilePathByFileIndex(i, name));
  VFS_INFO info;
  Check(fs.GetVFSInfo(info));
}

void Change(kyrrel::VFileSys& fs) {
  // Delete the first file or empty directory the root lists, then add files in the
  // free space the package claims to have.
  VFileInfo info;
  kyrrel::IFileIterator* it = fs.FindFirstChild("\\", &info);
  if (it != nullptr) {
    fs.FindClose(it);
    fs.DeleteFile(std::string("\\") + info.name);
  }
  kyrrel::Buffer data;
  const std::string text(9000, 'q');
  if (data.SetBufferSize(static_cast<uint32_t>(text.size()))) {
    std::copy(text.begin(), text.end(), data.GetData());
    data.SetDataSize(static_cast<uint32_t>(text.size()));
    const struct {
      const char* path;
      uint32_t filter;
      uint32_t unit;
    } files[] = {{"\\fuzz_plain", 0, 0}, {"\\fuzz_zlib", 1, 4096}, {"\\fuzz_lzma", 2, 0}};
    for (const auto& f : files)
      if (fs.CreateFile(f.path, false, f.filter, f.unit)) fs.WriteFile(f.path, data);
  }
  fs.CreateFile("\\fuzz_dir", true, 0, 0);
  fs.UpdateKey("fuzz key", 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzzing::PackageLoadInput input = fuzzing::DecodePackageLoadInput(data, size);
  if (input.withBackup && size < 5) return 0;
  const bool change = (input.flags & fuzzing::kChangeAndSave) != 0;
  const std::vector<uint8_t>& package = input.package;
  const uint8_t* backup = input.backup.data();
  const size_t backupSize = input.backup.size();
  const bool withBackup = input.withBackup;
  const ScratchFiles files;
  kyrrel::HandleAllocator roots;
  kyrrel::HandleAllocator handles;
  kyrrel::FileCaches caches(8u << 20);

  for (bool readonly : {true, false}) {
    files.Put(package.data(), package.size(), backup, backupSize, withBackup);
    kyrrel::VFileSys fs(&roots, &handles, &caches);
    uint32_t fileCount = 0;
    const uint32_t root = fs.Load(files.package, nullptr, 0, readonly, &fileCount);
    if (root == 0) continue;
    if (readonly && fileCount != 0) caches.InitFileSys(root, fileCount);
    Walk(fs, fileCount);
    if (!readonly && change) Change(fs);
    caches.ReleaseFileSys(root);
    const bool saved = fs.Unload();
    if (!readonly && change && saved) {
      // What the engine wrote over the input, read back.
      kyrrel::VFileSys again(&roots, &handles, &caches);
      const uint32_t second = again.Load(files.package, "fuzz key", 8, true, &fileCount);
      if (second != 0) {
        Walk(again, fileCount);
        again.Unload();
      }
    }
  }
  VFS_INFO info;
  kyrrel::VFileSys probe(&roots, &handles, &caches);
  probe.GetVFSInfoFromFile(files.package, info);
  return 0;
}
