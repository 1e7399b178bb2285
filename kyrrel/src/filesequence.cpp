#include "filesequence.h"

#include <algorithm>
#include <cstring>

#include "coding.h"
#include "vfs_def.h"
#include "vfs_io.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

constexpr char kSequenceMagic[4] = {'D', 'A', 'T', 'A'};
constexpr size_t kMaxPackages = 256;

void PutU32(std::vector<uint8_t>& image, uint32_t value) {
  uint8_t bytes[4];
  StoreLe32(bytes, value);
  image.insert(image.end(), bytes, bytes + 4);
}

}  // namespace

void FileSequence::Add(const PackageUuid& uuid, uint32_t fileIndex) {
  auto known = m_vfsIndexes.find(uuid);
  if (known == m_vfsIndexes.end()) {
    if (m_uuids.size() >= kMaxPackages) return;
    known = m_vfsIndexes.emplace(uuid, static_cast<uint8_t>(m_uuids.size())).first;
    m_uuids.push_back(uuid);
  }
  const uint8_t vfsIndex = known->second;
  if (m_seen.size() <= vfsIndex) m_seen.resize(size_t{vfsIndex} + 1);
  std::vector<bool>& seen = m_seen[vfsIndex];
  if (seen.size() <= fileIndex) seen.resize(std::max<size_t>(size_t{fileIndex} + 1, seen.size() * 2));
  if (seen[fileIndex]) return;
  seen[fileIndex] = true;
  m_accesses.push_back(FileInfo{vfsIndex, fileIndex});
}

void FileSequence::Reset() {
  m_accesses.clear();
  m_seen.clear();
  m_vfsIndexes.clear();
  m_uuids.clear();
}

bool FileSequence::WriteFile(const std::string& outputFilePath, bool groupByPackage) const {
  std::vector<FileInfo> order = m_accesses;
  if (groupByPackage)
    std::stable_sort(order.begin(), order.end(),
                     [](const FileInfo& a, const FileInfo& b) { return a.vfsIndex < b.vfsIndex; });

  std::vector<uint8_t> image;
  // The worst case is one group per file, 16 + 4 + 4 bytes each. Opening A5, B2, A7 gives three
  // groups and 76 bytes; grouped by package it becomes A{5, 7} and B{2}, 56 bytes.
  image.reserve(24 * order.size() + 4);
  image.resize(4, 0);  // the magic goes in last
  for (size_t start = 0; start < order.size();) {
    size_t end = start;
    while (end < order.size() && order[end].vfsIndex == order[start].vfsIndex) ++end;
    const PackageUuid& uuid = m_uuids[order[start].vfsIndex];
    image.insert(image.end(), uuid.begin(), uuid.end());
    PutU32(image, static_cast<uint32_t>(end - start));
    for (size_t i = start; i < end; ++i) PutU32(image, order[i].fileIndex);
    start = end;
  }

  WindowsIO io;
  bool ok = false;
  // One write takes at most 4 GiB - 1 bytes; a larger image is refused, never cut short.
  const bool fits = image.size() <= UINT32_MAX;
  if (!fits) SetLastError(VFS_ERROR_WRITE);
  if (IOHandle file = fits ? io.OpenFile(outputFilePath, false, true, kCreateAlways) : nullptr) {
    const auto writeAll = [&](const void* data, uint32_t size) {
      uint32_t written = 0;
      if (!io.WriteFile(file, data, size, &written)) return false;
      if (written != size) SetLastError(VFS_ERROR_WRITE);
      return written == size;
    };
    // The groups are flushed before the magic overwrites the four zero bytes at the start, and a
    // failed step skips the rest.
    ok = writeAll(image.data(), static_cast<uint32_t>(image.size())) && io.FlushFile(file) &&
         io.SeekFile(file, 0, 0) == 0 && writeAll(kSequenceMagic, sizeof kSequenceMagic);
    // CloseFile stands first so that the handle is closed even after a failed write.
    ok = io.CloseFile(file) && ok;
  }
  if (!ok) {
    VFSLogError("FileSequence::WriteFile() 输出文件访问序列到文件%s失败", outputFilePath.c_str());
    return false;
  }
  VFSLogTrace("FileSequence::WriteFile() 输出文件访问序列到文件%s成功。文件数：%u，输出文件大小：%u",
              outputFilePath.c_str(), static_cast<uint32_t>(m_accesses.size()), static_cast<uint32_t>(image.size()));
  return true;
}

}  // namespace kyrrel
