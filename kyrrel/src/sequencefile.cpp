/*
 * Loads a recorded access-sequence file in one read and turns it into groups. ReadBinFile sizes
 * and reads the file, closes it, checks the magic and hands the whole image to ParseGroups. The
 * groups are collected in a local vector and reach the caller's list only after the entire image
 * has parsed, so a damaged file adds nothing.
 */
#include "sequencefile.h"

#include <cstring>
#include <iterator>
#include <string>

#include "buffer.h"
#include "vfs_def.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

constexpr char kSequenceMagic[4] = {'D', 'A', 'T', 'A'};
constexpr uint64_t kGroupHeadSize = 20;  // uuid and count

uint32_t LoadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The groups of a whole file image, or false when one runs past the end. Sizes are
// taken in 64 bits: 4 x N does not fit 32 bits for a hostile N.
bool ParseGroups(const uint8_t* data, uint64_t size, std::vector<tagFileSequence>& groups) {
  // A file of just the 4 magic bytes skips the loop and is valid with no groups. With N = 2 a
  // group takes 20 + 4 * 2 = 28 bytes, so the first one starts at 4 and the next at 32.
  for (uint64_t at = sizeof kSequenceMagic; at < size;) {
    const uint64_t left = size - at;
    if (left < kGroupHeadSize) return false;
    const uint64_t count = LoadLe32(data + at + 16);
    // left is at least 20 here, so the subtraction cannot wrap. Passing this check also limits
    // count to what the file really holds, before reserve allocates for it.
    if (4 * count > left - kGroupHeadSize) return false;
    tagFileSequence& group = groups.emplace_back();
    std::memcpy(group.uuid.data(), data + at, group.uuid.size());
    group.fileIndexes.reserve(count);
    const uint8_t* indexes = data + at + kGroupHeadSize;
    for (uint64_t i = 0; i < count; ++i) {
      const uint32_t index = LoadLe32(indexes + 4 * i);
      // The vector keeps order and repeats; the set holds each value once.
      group.fileIndexes.push_back(index);
      group.indexSet.insert(index);
    }
    at += kGroupHeadSize + 4 * count;
  }
  return true;
}

}  // namespace

bool ReadBinFile(const char* sequenceFilePath, std::vector<tagFileSequence>& list) {
  if (sequenceFilePath == nullptr) return false;
  const std::string path(sequenceFilePath);
  WindowsIO io;
  const IOHandle file = io.OpenFile(path, true, false, kOpenExisting);
  if (file == nullptr) {
    VFSLogError("ReadBinFile() 二进制文件：%s，打开失败", path.c_str());
    return false;
  }
  Buffer bytes;
  // For failures while the file is still open. format must take exactly one string argument, the
  // path.
  const auto fail = [&](const char* format) {
    VFSLogError(format, path.c_str());
    io.CloseFile(file);
    return false;
  };
  const int64_t size = io.GetFileSize(file);
  if (size < 0) return fail("ReadBinFile() 二进制文件：%s，获取文件长度失败");
  if (size == 0) return fail("ReadBinFile() 二进制文件：%s，文件长度为0");
  // A buffer holds at most 4 GiB - 1; a larger file counts as one that cannot be held.
  const uint32_t bufferSize = size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
  if (size > UINT32_MAX || !bytes.SetBufferSize(bufferSize)) {
    VFSLogError("ReadBinFile() 二进制文件：%s，分配内存(%u字节)失败", path.c_str(), bufferSize);
    io.CloseFile(file);
    return false;
  }
  uint32_t sizeRead = 0;
  const bool read = io.ReadFile(file, bytes.GetData(), bufferSize, &sizeRead);
  io.CloseFile(file);
  if (!read || sizeRead != bufferSize) {
    VFSLogError("ReadBinFile() 二进制文件：%s，文件读取失败", path.c_str());
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  // The length test comes first so that memcmp does not read past an image of 1 to 3 bytes.
  if (bufferSize <= 3 || std::memcmp(bytes.GetData(), kSequenceMagic, sizeof kSequenceMagic) != 0) {
    VFSLogError("ReadBinFile() 二进制文件：%s，校验失败", path.c_str());
    return false;
  }
  std::vector<tagFileSequence> groups;
  if (!ParseGroups(bytes.GetData(), bufferSize, groups)) {
    VFSLogError("ReadBinFile() 二进制文件：%s，解析失败", path.c_str());
    return false;
  }
  list.insert(list.end(), std::make_move_iterator(groups.begin()), std::make_move_iterator(groups.end()));
  return true;
}

}  // namespace kyrrel
