// Feeds arbitrary bytes to the package engine as a package file, optionally with a
// backup file next to it so that the repair path runs, loads it read-only and for
// writing, lists every entry, reads every file whole and unloads; with a flag it also
// changes the package (create, write, delete, rekey), saves it and reads the result.
//
// Input layout: byte 0 holds flags (bit 0: a backup follows, bit 1: change and save,
// bit 2: the FDT is given in plain form). With a backup, bytes 1..4 are its length L
// (little-endian, cut to what is there), then L backup bytes; the rest is the package
// file. In plain form the FDT region named by the header holds 45-byte plain entries,
// which are encrypted with the default key (and given their CRC) before the load, so
// that mutations reach every entry field instead of dying at the CRC check.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "aesfilter.h"
#include "buffer.h"
#include "config.h"
#include "crc_vfs.h"
#include "filecaches.h"
#include "handleallocator.h"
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

// The package with its plain FDT entries encrypted into records (see the input layout).
std::vector<uint8_t> EncryptFdt(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  kyrrel::VFS_HEAD head;
  if (!kyrrel::DecodeHead(data, size, head) || head.fdtOffset < kyrrel::VFS_HEAD_SIZE || head.fdtOffset > size ||
      head.fdtSize > size - head.fdtOffset)
    return bytes;
  static kyrrel::AESFilter* aes = [] {
    auto* filter = new kyrrel::AESFilter;
    filter->SetKey(kyrrel::DefaultKey(), kyrrel::kDefaultKeySize);
    return filter;
  }();
  std::vector<uint8_t> fdt;
  kyrrel::Buffer cipher;
  const uint8_t* plain = data + head.fdtOffset;
  for (uint32_t at = 0; at + kyrrel::VFS_FDT_ENTRY_SIZE <= head.fdtSize; at += kyrrel::VFS_FDT_ENTRY_SIZE) {
    if (!aes->Encode(plain + at, kyrrel::VFS_FDT_ENTRY_SIZE, cipher)) return bytes;
    kyrrel::AppendFdtRecord(kyrrel::Crc32(plain + at, kyrrel::VFS_FDT_ENTRY_SIZE), cipher.GetData(),
                            cipher.GetDataSize(), fdt);
  }
  std::vector<uint8_t> out(data, data + head.fdtOffset);
  out.insert(out.end(), fdt.begin(), fdt.end());
  out.insert(out.end(), data + head.fdtOffset + head.fdtSize, data + size);
  if (head.nameTableOffset == head.fdtOffset + head.fdtSize)
    head.nameTableOffset = head.fdtOffset + fdt.size();
  head.fdtSize = static_cast<uint32_t>(fdt.size());
  kyrrel::EncodeHead(head, out.data());
  return out;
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
  const uint8_t flags = data[0];
  const bool withBackup = (flags & 1) != 0;
  const bool change = (flags & 2) != 0;
  size_t at = 1;
  const uint8_t* backup = nullptr;
  size_t backupSize = 0;
  if (withBackup) {
    if (size < 5) return 0;
    backupSize = static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8 |
                 static_cast<size_t>(data[3]) << 16 | static_cast<size_t>(data[4]) << 24;
    at = 5;
    backupSize = std::min(backupSize, size - at);
    backup = data + at;
    at += backupSize;
  }
  std::vector<uint8_t> package(data + at, data + size);
  if ((flags & 4) != 0) package = EncryptFdt(data + at, size - at);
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
