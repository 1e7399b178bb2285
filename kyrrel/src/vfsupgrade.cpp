#include "vfsupgrade.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "aesfilter.h"
#include "buffer.h"
#include "coderfilter.h"
#include "coding.h"
#include "config.h"
#include "crc_vfs.h"
#include "port/text.h"
#include "port/uuid.h"
#include "tools.h"
#include "vfs_def.h"
#include "vfs_format.h"
#include "windowsio.h"

namespace kyrrel {
namespace {

// The longest plain version-1 entry: prefix, a 511-byte name, trailer.
constexpr uint32_t kMaxPlainEntrySize = VFS_V1_ENTRY_OVERHEAD + VFS_NAME_LENGTH_MAX_READ;
// The longest stored form of a coded entry: the wide name coder spends four bytes per
// plain byte (AES and the narrow coder less). A larger stored size cannot decode to a
// plain entry.
constexpr uint32_t kMaxCodedEntrySize = 4 * kMaxPlainEntrySize;
// No valid entry takes fewer bytes in the file than a plain one with an empty name (a
// coded one holds at least that much in coded form); bounds what an entry count read
// from the file may reserve.
constexpr uint64_t kMinStoredEntrySize = VFS_V1_ENTRY_OVERHEAD;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributePlainFile = 0x80;
constexpr uint32_t kAttributeCompressed = 0x800;

// The conversion output: the new FDT ordered by path, and the name table (ANSI paths)
// in record order.
using FdtMap = std::map<std::string, VFS_FDT_ENTRY, FilePathLessCompare>;
struct ConvertedTables {
  FdtMap fdt;
  std::vector<std::string> nameTable;
};

// One version-1 entry as read. Logical offsets grow strictly in file order.
struct EntryV1 {
  std::string name;  // last path component, ANSI
  VFS_FDT_TRAILER_V1 trailer;
  uint64_t logicalOffset = 0;
};

// Hands out the bytes of a file front to back from a 64 KiB buffer, so that the small
// fields of a version-1 FDT cost one read call per buffer rather than three per entry.
class SequentialReader {
 public:
  SequentialReader(VFS_IO& io, IOHandle file, uint64_t position, uint64_t fileLength)
      : m_io(io), m_file(file), m_position(position), m_fileLength(fileLength), m_buffer(kChunkSize) {}

  // Exactly size bytes into out; fewer left in the file: last error 5.
  bool Read(void* out, size_t size) {
    auto* to = static_cast<uint8_t*>(out);
    while (size > 0) {
      if (m_begin == m_end) {
        uint32_t got = 0;
        if (!m_io.ReadFileAt(m_file, m_position, m_buffer.data(), kChunkSize, &got)) return false;
        if (got == 0) {
          SetLastError(VFS_ERROR_READ);
          return false;
        }
        m_begin = 0;
        m_end = got;
      }
      const size_t n = std::min(size, m_end - m_begin);
      std::memcpy(to, m_buffer.data() + m_begin, n);
      m_begin += n;
      m_position += n;
      to += n;
      size -= n;
    }
    return true;
  }

  uint64_t Remaining() const { return m_position < m_fileLength ? m_fileLength - m_position : 0; }

 private:
  static constexpr uint32_t kChunkSize = 64 * 1024;

  VFS_IO& m_io;
  IOHandle m_file;
  uint64_t m_position;  // file offset of the next byte handed out
  uint64_t m_fileLength;
  std::vector<uint8_t> m_buffer;
  size_t m_begin = 0;
  size_t m_end = 0;
};

// The decoder of a coded FDT, chosen from the first stored entry: the wide coder writes
// a zero high byte after every letter.
std::unique_ptr<IRWFilter> MakeDecoder(const VFS_HEAD_V1& head, const char* key, uint32_t keySize,
                                       const uint8_t* firstStored, uint32_t firstStoredSize) {
  if (head.fdt_rwfilter_id == 2) {
    auto aes = std::make_unique<AESFilter>();
    if (!aes->SetKey(key, keySize)) {
      VFSLogError("VFileSysBase::ReadFDTV1() AESFilter::SetKey()失败");
      return nullptr;
    }
    return aes;
  }
  if (firstStoredSize < 2 || firstStored[1] != 0) {
    auto coder = std::make_unique<CoderFilter<char>>();
    if (!coder->SetSeedID(head.coder_seed_id)) {
      VFSLogError("VFileSysBase::ReadFDTV1() CoderFilterA::SetSeedID()失败");
      return nullptr;
    }
    return coder;
  }
  auto coder = std::make_unique<CoderFilter<char16_t>>();
  if (!coder->SetSeedID(head.coder_seed_id)) {
    VFSLogError("VFileSysBase::ReadFDTV1() CoderFilterW::SetSeedID()失败");
    return nullptr;
  }
  return coder;
}

// Reads one coded entry (stored size, plain size, stored bytes) and decodes it into
// plain; view points into plain.
bool ReadCodedEntry(SequentialReader& reader, const VFS_HEAD_V1& head, const char* key, uint32_t keySize,
                    std::unique_ptr<IRWFilter>& decoder, std::vector<uint8_t>& stored, Buffer& plain,
                    V1EntryView& view) {
  uint8_t field[4];
  if (!reader.Read(field, 4)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 读取加密fdt entry的savedSize失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  const uint32_t storedSize = LoadLe32(field);
  if (storedSize == 0) {
    VFSLogError("VFileSysBase::ReadFDTV1() 加密fdt entry的savedSize为0");
    SetLastError(VFS_ERROR_V1_ZERO_SIZE);
    return false;
  }
  if (!reader.Read(field, 4)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 读取加密fdt entry的originSize失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  if (LoadLe32(field) == 0) {
    VFSLogError("VFileSysBase::ReadFDTV1() 加密fdt entry的originSize为0");
    SetLastError(VFS_ERROR_V1_ZERO_SIZE);
    return false;
  }
  if (storedSize > reader.Remaining()) {
    VFSLogError("VFileSysBase::ReadFDTV1() 读取加密fdt entry失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  // A stored size that no entry can have is refused before anything that large is read.
  if (storedSize > kMaxCodedEntrySize) {
    SetLastError(VFS_ERROR_V1_ZERO_SIZE);
    return false;
  }
  stored.resize(storedSize);
  if (!reader.Read(stored.data(), storedSize)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 读取加密fdt entry失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  if (decoder == nullptr) {
    decoder = MakeDecoder(head, key, keySize, stored.data(), storedSize);
    if (decoder == nullptr) return false;
  }
  if (!decoder->Decode(stored.data(), storedSize, plain, storedSize - 1)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 加密fdt entry解密失败");
    return false;
  }
  if (!ParseV1Entry(plain.GetData(), plain.GetDataSize(), view)) {
    if (GetLastError() == VFS_ERROR_V1_HEAD_TAG)
      VFSLogError("VFileSysBase::ReadFDTV1() 加密fdt entry的head_tag校验失败");
    else if (GetLastError() == VFS_ERROR_V1_TAIL_TAG)
      VFSLogError("VFileSysBase::ReadFDTV1() 加密fdt entry的tail_tag校验失败");
    return false;
  }
  return true;
}

// Reads one plain entry into bytes (at least kMaxPlainEntrySize); view points into bytes.
bool ReadPlainEntry(SequentialReader& reader, uint8_t* bytes, V1EntryView& view) {
  if (!reader.Read(bytes, VFS_V1_ENTRY_PREFIX_SIZE)) return false;
  uint32_t nameLength = 0;
  if (!DecodeV1EntryPrefix(bytes, VFS_V1_ENTRY_PREFIX_SIZE, nameLength)) {
    if (GetLastError() == VFS_ERROR_V1_HEAD_TAG) VFSLogError("VFileSysBase::ReadFDTV1() FDT entry的head tag不正确");
    return false;  // a name over 511 bytes (60) is refused before it is read
  }
  const uint32_t size = VFS_V1_ENTRY_OVERHEAD + nameLength;
  if (!reader.Read(bytes + VFS_V1_ENTRY_PREFIX_SIZE, size - VFS_V1_ENTRY_PREFIX_SIZE)) return false;
  if (!ParseV1Entry(bytes, size, view)) {
    if (GetLastError() == VFS_ERROR_V1_TAIL_TAG) VFSLogError("VFileSysBase::ReadFDTV1() FDT entry的tail tag不正确");
    return false;
  }
  return true;
}

// A version-1 name is one path component: a name that is empty, "." or "..", or holds a
// separator would give the entry a path that no version-2 reader accepts (or one that
// names another entry), and the converted package would lose its files.
bool IsPathComponent(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && std::none_of(name.begin(), name.end(), IsSlash);
}

// The entry's name as ANSI text. A name that is not valid text in its encoding cannot
// go into the UTF-8 name table, and one that is not a single path component cannot make
// a path: last error 38. A NUL byte ends every path the library is handed, so a name
// holding one (wide names read as narrow ones give them) could never be opened; an odd
// number of bytes is no UTF-16 text (narrow names read as wide ones).
bool TakeName(const V1EntryView& view, bool wideNames, std::string& name) {
  const std::string_view raw(reinterpret_cast<const char*>(view.name), view.nameLength);
  bool ok;
  if (wideNames) {
    const std::u16string wide = port::Utf16FromLittleEndian(raw);
    name = Utf16ToAnsi(wide);
    ok = raw.size() % 2 == 0 && (wide.empty() || !name.empty());
  } else {
    name.assign(raw);
    ok = name.empty() || !AnsiToUtf8(name).empty();
  }
  ok = ok && name.find('\0') == std::string::npos;
  if (!ok || !IsPathComponent(name)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 获取文件的绝对路径失败");
    SetLastError(VFS_ERROR_V1_PATH);
    return false;
  }
  return true;
}

// The entry whose logical offset is offset, or -1.
ptrdiff_t FindByLogicalOffset(const std::vector<EntryV1>& entries, uint64_t offset) {
  const auto it = std::lower_bound(entries.begin(), entries.end(), offset,
                                   [](const EntryV1& entry, uint64_t value) { return entry.logicalOffset < value; });
  return it != entries.end() && it->logicalOffset == offset ? it - entries.begin() : -1;
}

// The full path of every entry: its name below the full path of the entry its parent
// offset names (the root for parent offset 0). Each path is built once and reused by the
// entries below it, so the work is linear in the number of entries. A parent offset that
// names no entry, or a walk that comes back to an entry it has passed: last error 38. A
// path longer than a name-table record can hold: last error 60.
bool ResolvePaths(const std::vector<EntryV1>& entries, std::vector<std::string>& paths) {
  enum : uint8_t { kUnknown, kOnWalk, kKnown };
  std::vector<uint8_t> state(entries.size(), kUnknown);
  paths.assign(entries.size(), std::string());
  std::vector<size_t> walk;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (state[i] == kKnown) continue;
    // Up from entry i to the root or to an entry whose path is known.
    walk.clear();
    std::string base;  // the path the walk ends at; empty for the root
    for (size_t current = i;;) {
      walk.push_back(current);
      state[current] = kOnWalk;
      const uint32_t parentOffset = entries[current].trailer.parentOffset;
      if (parentOffset == 0) break;
      const ptrdiff_t parent = FindByLogicalOffset(entries, parentOffset);
      if (parent < 0 || state[parent] == kOnWalk) {
        // No entry at the parent offset, or a cycle of parent offsets.
        VFSLogError("VFileSysBase::ReadFDTV1() 获取文件的绝对路径失败");
        SetLastError(VFS_ERROR_V1_PATH);
        return false;
      }
      if (state[parent] == kKnown) {
        base = paths[parent];
        break;
      }
      current = static_cast<size_t>(parent);
    }
    // Down again, each entry's path below the one above it.
    for (size_t k = walk.size(); k-- > 0;) {
      std::string path = JoinPath(base, entries[walk[k]].name, '\\');
      if (path.empty() || path.front() != '\\') path.insert(path.begin(), '\\');
      if (path.size() > VFS_NAME_LENGTH_MAX_WRITE) {
        VFSLogError("VFileSysBase::ReadFDTV1() 获取文件的绝对路径失败");
        SetLastError(VFS_ERROR_NAME_TOO_LONG);
        return false;
      }
      paths[walk[k]] = path;
      state[walk[k]] = kKnown;
      base = std::move(path);
    }
  }
  return true;
}

// Reads the version-1 FDT at head.fdtroot_offset and converts it: the root directory
// as name record 0, then one entry per version-1 entry in file order. head.compress_type
// is the effective one (LZMA when legacy_codec says so). REQUIRES: fdtroot_offset != 0,
// fdt_rwfilter_id <= 2, and a key when it is 2.
bool ReadFDTV1(VFS_IO& io, IOHandle file, uint64_t fileLength, const VFS_HEAD_V1& head, bool wideNames, const char* key,
               uint32_t keySize, ConvertedTables& out) {
  assert(head.fdtroot_offset != 0 && head.fdt_rwfilter_id <= 2);
  assert(head.fdt_rwfilter_id != 2 || (key != nullptr && keySize != 0));
  SequentialReader reader(io, file, head.fdtroot_offset, fileLength);
  uint8_t countField[4];
  if (!reader.Read(countField, 4)) {
    VFSLogError("VFileSysBase::ReadFDTV1() 读取FDT entry count失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  const uint32_t count = LoadLe32(countField);
  out.fdt.clear();
  out.nameTable.clear();
  if (count == 0) return true;

  // The count comes from the file: reserve no more than the rest of the file can hold.
  std::vector<EntryV1> entries;
  entries.reserve(static_cast<size_t>(std::min<uint64_t>(count, reader.Remaining() / kMinStoredEntrySize)));
  uint64_t logicalOffset = static_cast<uint64_t>(head.fdtroot_offset) + 4;
  std::unique_ptr<IRWFilter> decoder;
  std::vector<uint8_t> stored;
  Buffer plain;
  uint8_t plainBytes[kMaxPlainEntrySize];
  for (uint32_t i = 0; i < count; ++i) {
    V1EntryView view;
    const bool read = head.fdt_rwfilter_id == 0
                          ? ReadPlainEntry(reader, plainBytes, view)
                          : ReadCodedEntry(reader, head, key, keySize, decoder, stored, plain, view);
    if (!read) return false;
    EntryV1 entry;
    if (!TakeName(view, wideNames, entry.name)) return false;
    entry.trailer = view.trailer;
    entry.logicalOffset = logicalOffset;
    logicalOffset += VFS_V1_ENTRY_OVERHEAD + view.nameLength;
    entries.push_back(std::move(entry));
  }
  decoder.reset();

  std::vector<std::string> paths;
  if (!ResolvePaths(entries, paths)) return false;

  VFS_FDT_ENTRY root;
  root.attributes = kAttributeDirectory;
  out.nameTable.emplace_back("\\");
  out.fdt.emplace("\\", root);
  for (size_t i = 0; i < entries.size(); ++i) {
    const VFS_FDT_TRAILER_V1& trailer = entries[i].trailer;
    VFS_FDT_ENTRY entry;
    entry.nameIndex = static_cast<uint32_t>(out.nameTable.size());
    if ((trailer.flags & VFS_V1_DIRECTORY_FLAG) != 0) {
      entry.attributes = kAttributeDirectory;
    } else {
      entry.fileSize = trailer.fileSize;
      entry.savedSize = trailer.savedSize;
      entry.firstBlockOffset = trailer.firstBlockOffset;
      entry.attributes = head.compress_type <= 1 ? kAttributeCompressed : kAttributePlainFile;
      entry.rwFilterID = head.compress_type == 0 ? RWFILTER_ID_ZLIB : head.compress_type == 1 ? RWFILTER_ID_LZMA : 0;
    }
    out.nameTable.push_back(paths[i]);
    const auto [existing, inserted] = out.fdt.emplace(paths[i], entry);
    // A directory named twice is one directory; anything else under a path already
    // taken would be left out of the new FDT, its data lost.
    if (!inserted && !(entry.attributes == kAttributeDirectory && existing->second.attributes == kAttributeDirectory)) {
      SetLastError(VFS_ERROR_DUPLICATE_PATH);
      return false;
    }
  }
  return true;
}

// The bytes of the new FDT (55-byte records in map order) and name table.
bool EncodeTables(const ConvertedTables& tables, AESFilter& aes, std::vector<uint8_t>& fdt,
                  std::vector<uint8_t>& nameTable) {
  fdt.clear();
  fdt.reserve(tables.fdt.size() * fdtEntrySize);
  Buffer cipher;
  for (const auto& [path, entry] : tables.fdt) {
    uint8_t plain[VFS_FDT_ENTRY_SIZE];
    EncodeFdtEntry(entry, plain);
    if (!aes.Encode(plain, sizeof plain, cipher)) return false;
    if (!AppendFdtRecord(Crc32(plain, sizeof plain), cipher.GetData(), cipher.GetDataSize(), fdt)) return false;
  }
  std::vector<std::string> utf8Names;
  utf8Names.reserve(tables.nameTable.size());
  for (const std::string& name : tables.nameTable) utf8Names.push_back(AnsiToUtf8(name));
  nameTable.clear();
  if (!EncodeNameTable(utf8Names, nameTable)) return false;
  // The header holds 32-bit sizes.
  if (fdt.size() > UINT32_MAX || nameTable.size() > UINT32_MAX) {
    SetLastError(VFS_ERROR_MEMORY);
    return false;
  }
  return true;
}

// One block of a chain that is to be retagged.
struct ChainBlock {
  uint64_t offset = 0;
  uint32_t sectorCount = 0;
  uint64_t next = 0;
};

// One conversion of a package file in place. Owns the open file.
class Upgrader {
 public:
  Upgrader(const std::string& path, IUpgradeProgress* progress) : m_path(path), m_progress(progress) {}
  ~Upgrader() {
    if (m_file != nullptr) m_io.CloseFile(m_file);
  }
  Upgrader(const Upgrader&) = delete;
  Upgrader& operator=(const Upgrader&) = delete;

  bool Run(bool wideNames, const char* key, uint32_t keySize);
  // The header and file table read and converted as Run does, without writing.
  bool ReadOnly(bool wideNames, const char* key, uint32_t keySize);

 private:
  bool ReadHead(VFS_HEAD_V1& head);
  bool ReadTables(VFS_HEAD_V1& headV1, bool wideNames, const char* key, uint32_t keySize);
  bool CollectChains();
  bool CollectChain(uint64_t start, uint32_t tag, uint64_t storedBytes);
  bool WriteChain(size_t chain);
  bool RetagBlocks();
  bool WriteAt(uint64_t offset, const void* data, size_t size);
  void FailChain(size_t chain);
  void Progress(int percent) {
    if (m_progress != nullptr) m_progress->OnUpgradeProgress(percent);
  }
  // The receiver may call into the library; the failure it is told about stays the last error.
  void End(bool success, const char* message) {
    const LastErrorKeeper keep;
    if (m_progress != nullptr) m_progress->OnUpgradeEnd(success, message);
  }

  const std::string& m_path;
  IUpgradeProgress* m_progress;
  WindowsIO m_io;
  IOHandle m_file = nullptr;
  uint64_t m_fileLength = 0;
  uint64_t m_dataEnd = 0;  // block heads lie in [156, m_dataEnd)
  uint32_t m_sectorSize = 0;
  uint64_t m_fblFirstBlockOffset = 0;  // of the new free list, once the chains are collected
  ConvertedTables m_tables;
  // The blocks of every chain in retagging order: one chain per entry of the new FDT in
  // map order (empty for entries without data), then the free chain.
  std::vector<ChainBlock> m_blocks;
  std::vector<size_t> m_chainEnds;               // m_blocks index after the end of each chain
  std::vector<const std::string*> m_chainPaths;  // path of each entry's chain
  std::set<uint64_t> m_claimedHeads;             // offsets of the block heads met so far
  // Blocks that follow a file's chain after its stored bytes end; they become free.
  std::vector<ChainBlock> m_spareBlocks;
};

// Reads the version-1 FDT into m_tables. head.compress_type becomes the effective one.
bool Upgrader::ReadTables(VFS_HEAD_V1& headV1, bool wideNames, const char* key, uint32_t keySize) {
  if (headV1.legacy_codec == 2) headV1.compress_type = 1;
  // Without a key the package key is the built-in default, as everywhere in the library.
  if (key == nullptr || keySize == 0) {
    key = DefaultKey();
    keySize = kDefaultKeySize;
  }
  if (headV1.fdtroot_offset == 0) return true;
  bool ok = true;
  if (headV1.fdt_rwfilter_id > 2) {
    SetLastError(VFS_ERROR_NO_FILTER);
    ok = false;
  } else if (headV1.fdtroot_offset < VFS_HEAD_SIZE) {
    // An FDT inside the header would be overwritten by the new header.
    SetLastError(VFS_ERROR_V1_HEAD_TAG);
    ok = false;
  }
  ok = ok && ReadFDTV1(m_io, m_file, m_fileLength, headV1, wideNames, key, keySize, m_tables);
  if (!ok) VFSLogError("VFileSysBase::UpgradeToVer2() 读取vfs文件%s的FDT失败", m_path.c_str());
  return ok;
}

bool Upgrader::ReadHead(VFS_HEAD_V1& head) {
  uint8_t bytes[VFS_HEAD_SIZE];
  uint32_t got = 0;
  bool ok = m_io.ReadFile(m_file, bytes, sizeof bytes, &got);
  if (ok && got != sizeof bytes) {
    SetLastError(VFS_ERROR_READ);
    ok = false;
  }
  ok = ok && DecodeHeadV1(bytes, got, head) && CheckHeadV1(head);
  // The new header keeps the sector size, and version 2 allows only non-zero multiples
  // of 512: refuse anything else now, before a byte is written.
  if (ok && (head.sector_size == 0 || head.sector_size % 512 != 0)) {
    SetLastError(VFS_ERROR_BAD_MAGIC);
    ok = false;
  }
  if (ok) {
    const int64_t length = m_io.GetFileSize(m_file);
    ok = length >= 0;
    m_fileLength = ok ? static_cast<uint64_t>(length) : 0;
  }
  if (!ok) VFSLogError("VFileSysBase::UpgradeToVer2() 读取源VFS的VFS_HEAD失败");
  return ok;
}

// Follows one chain without changing it. Every head must be inside the file (else 5),
// lie between the header and the FDT, carry tag, have a zero high half of its next
// offset, and share no byte with a head met before (else 39). Heads are at least 16
// bytes apart, so the walk ends.
//
// storedBytes: the file's stored size (0 for the free chain). A version-1 chain may go
// on after the block that holds its last stored byte; a version-2 chain ends there,
// since readers and the delete path take only the blocks that hold stored bytes. The
// chain is cut after that block and the rest is kept in m_spareBlocks for the free list,
// or the space would belong to no file and never be free.
bool Upgrader::CollectChain(uint64_t start, uint32_t tag, uint64_t storedBytes) {
  uint64_t capacity = 0;
  bool spare = false;
  for (uint64_t offset = start; offset != 0;) {
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    uint32_t got = 0;
    if (!m_io.ReadFileAt(m_file, offset, bytes, sizeof bytes, &got)) return false;
    DataBlockHeadV1 head;
    if (!DecodeBlockHeadV1(bytes, got, head)) return false;  // short read: 5
    const auto near =
        m_claimedHeads.lower_bound(offset >= VFS_DATA_BLOCK_HEAD_SIZE ? offset - VFS_DATA_BLOCK_HEAD_SIZE + 1 : 0);
    const bool overlaps = near != m_claimedHeads.end() && *near < offset + VFS_DATA_BLOCK_HEAD_SIZE;
    if (offset < VFS_HEAD_SIZE || offset + VFS_DATA_BLOCK_HEAD_SIZE > m_dataEnd || head.tag != tag ||
        head.highHalf != 0 || overlaps) {
      SetLastError(VFS_ERROR_V1_BLOCK_TAG);
      return false;
    }
    m_claimedHeads.insert(offset);
    const ChainBlock block{offset, head.sectorCount, head.nextBlockOffset};
    if (spare) {
      m_spareBlocks.push_back(block);
    } else {
      m_blocks.push_back(block);
      capacity += BlockPayloadCapacity(head.sectorCount, m_sectorSize);
      if (storedBytes != 0 && capacity >= storedBytes && block.next != 0) {
        m_blocks.back().next = 0;
        spare = true;
      }
    }
    offset = head.nextBlockOffset;
  }
  m_chainEnds.push_back(m_blocks.size());
  return true;
}

// The free chain of the new package: the spare blocks of the file chains, then the
// version-1 free chain as it was.
bool Upgrader::CollectChains() {
  for (const auto& [path, entry] : m_tables.fdt) {
    m_chainPaths.push_back(&path);
    if (!CollectChain(entry.firstBlockOffset, VFS_V1_HEAD_VALUE, entry.savedSize)) {
      FailChain(m_chainPaths.size() - 1);
      return false;
    }
  }
  const uint64_t oldFreeChain = m_fblFirstBlockOffset;
  for (size_t i = 0; i < m_spareBlocks.size(); ++i) {
    ChainBlock block = m_spareBlocks[i];
    block.next = i + 1 < m_spareBlocks.size() ? m_spareBlocks[i + 1].offset : oldFreeChain;
    m_blocks.push_back(block);
  }
  if (!m_spareBlocks.empty()) m_fblFirstBlockOffset = m_spareBlocks.front().offset;
  if (!CollectChain(oldFreeChain, VFS_V1_FREE_VALUE, 0)) {
    FailChain(m_chainPaths.size());
    return false;
  }
  return true;
}

void Upgrader::FailChain(size_t chain) {
  if (chain < m_chainPaths.size()) {
    char message[64 + VFS_NAME_LENGTH_MAX_READ];
    std::snprintf(message, sizeof message, "Upgrade file: %s failed.", m_chainPaths[chain]->c_str());
    End(false, message);
  } else {
    End(false, "Upgrade FBL failed.");
  }
}

bool Upgrader::WriteAt(uint64_t offset, const void* data, size_t size) {
  if (m_io.SeekFile(m_file, static_cast<int64_t>(offset), 0) != static_cast<int64_t>(offset)) {
    SetLastError(VFS_ERROR_SEEK);
    return false;
  }
  uint32_t written = 0;
  if (!m_io.WriteFile(m_file, data, static_cast<uint32_t>(size), &written)) return false;
  if (written != size) {
    SetLastError(VFS_ERROR_WRITE);
    return false;
  }
  return true;
}

bool Upgrader::WriteChain(size_t chain) {
  const size_t begin = chain == 0 ? 0 : m_chainEnds[chain - 1];
  for (size_t i = begin; i < m_chainEnds[chain]; ++i) {
    DataBlockHead head;
    std::memcpy(head.tag, VFS_DATA_TAG, sizeof head.tag);
    head.sectorCount = m_blocks[i].sectorCount;
    head.nextBlockOffset = m_blocks[i].next;
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeBlockHead(head, bytes);
    if (!WriteAt(m_blocks[i].offset, bytes, sizeof bytes)) return false;
  }
  return true;
}

// Writes the retagged heads collected by CollectChains, reporting progress after each
// entry from 1 to 97 and 98 after the free chain.
bool Upgrader::RetagBlocks() {
  const uint64_t entryCount = m_tables.fdt.size();
  uint64_t reported = 0;
  for (size_t chain = 0; chain < entryCount; ++chain) {
    if (!WriteChain(chain)) {
      FailChain(chain);
      return false;
    }
    const uint64_t step = 96 * (chain + 1) / entryCount;
    if (step > reported) {
      reported = step;
      Progress(static_cast<int>(step) + 1);
    }
  }
  if (!WriteChain(entryCount)) {
    FailChain(entryCount);
    return false;
  }
  Progress(98);
  return true;
}

bool Upgrader::ReadOnly(bool wideNames, const char* key, uint32_t keySize) {
  m_file = m_io.OpenFile(m_path, true, false, kOpenExisting);
  VFS_HEAD_V1 headV1;
  return m_file != nullptr && ReadHead(headV1) && ReadTables(headV1, wideNames, key, keySize);
}

bool Upgrader::Run(bool wideNames, const char* key, uint32_t keySize) {
  m_file = m_io.OpenFile(m_path, true, true, kOpenExisting);
  if (m_file == nullptr) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 打开文件失败%s", m_path.c_str());
    return false;
  }
  VFS_HEAD_V1 headV1;
  if (!ReadHead(headV1) || !ReadTables(headV1, wideNames, key, keySize)) return false;

  if (headV1.fdt_rwfilter_id != 2 || key == nullptr || keySize == 0) {
    key = DefaultKey();
    keySize = kDefaultKeySize;
  }
  AESFilter aes;
  if (!aes.SetKey(key, keySize)) return false;
  std::vector<uint8_t> fdt;
  std::vector<uint8_t> nameTable;
  if (!EncodeTables(m_tables, aes, fdt, nameTable)) return false;

  VFS_HEAD head;
  std::memcpy(head.magic, VFS_MAGIC, sizeof head.magic);
  head.version = 2;
  head.sectorSize = headV1.sector_size;
  head.dataStartOffset = VFS_HEAD_SIZE;
  // Without a version-1 FDT the data area ends at the end of the file; the new package
  // grows from there rather than over its header.
  head.fdtOffset = headV1.fdtroot_offset != 0 ? headV1.fdtroot_offset : std::max<uint64_t>(m_fileLength, VFS_HEAD_SIZE);
  head.fdtSize = static_cast<uint32_t>(fdt.size());
  head.nameTableOffset = head.fdtOffset + head.fdtSize;
  head.nameTableSize = static_cast<uint32_t>(nameTable.size());
  head.defaultRWFilterID = headV1.compress_type == 0 ? RWFILTER_ID_ZLIB : headV1.compress_type == 1 ? RWFILTER_ID_LZMA : 0;
  Md5Digest keyHash;
  if (!Md5(key, keySize, keyHash)) {
    SetLastError(VFS_ERROR_AES_KEY);
    return false;
  }
  std::memcpy(head.keyHash, keyHash.data(), sizeof head.keyHash);
  const std::optional<port::Uuid> uuid = port::CreateUuid();
  if (!uuid) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 创建.vfs文件失败。创建UUID失败");
    SetLastError(VFS_ERROR_CREATE_UUID);
    return false;
  }
  std::memcpy(head.uuid, uuid->data(), sizeof head.uuid);

  if (m_progress != nullptr) m_progress->OnUpgradeBegin();
  Progress(0);
  // Every chain is walked and checked before the first byte is written, so that a
  // damaged chain leaves the version-1 package as it was.
  m_dataEnd = headV1.fdtroot_offset != 0 ? std::min<uint64_t>(headV1.fdtroot_offset, m_fileLength) : m_fileLength;
  m_sectorSize = headV1.sector_size;
  m_fblFirstBlockOffset = headV1.freeblock_offset;
  if (!CollectChains()) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 升级文件数据块链及空闲数据链到2.0格式失败");
    return false;
  }
  head.fblFirstBlockOffset = m_fblFirstBlockOffset;
  uint8_t headBytes[VFS_HEAD_SIZE];
  EncodeHead(head, headBytes);
  if (!WriteAt(0, headBytes, sizeof headBytes)) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 写VFS_HEAD到文件%s失败", m_path.c_str());
    End(false, "Write VFS_HEAD to VFS file error.");
    return false;
  }
  Progress(1);
  if (!RetagBlocks()) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 升级文件数据块链及空闲数据链到2.0格式失败");
    return false;
  }
  if (!fdt.empty() && !WriteAt(head.fdtOffset, fdt.data(), fdt.size())) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 写VFS_FDT到文件%s失败", m_path.c_str());
    End(false, "Write FDT to VFS file error.");
    return false;
  }
  Progress(99);
  if (!nameTable.empty() && !WriteAt(head.nameTableOffset, nameTable.data(), nameTable.size())) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 写NAME TABLE到文件%s失败", m_path.c_str());
    End(false, "Write name table to VFS file error.");
    return false;
  }
  VFSLogTrace("VFileSysBase::UpgradeToVer2() 升级vfs文件%s到2.0格式成功", m_path.c_str());
  Progress(100);
  End(true, "Upgrade successful.");
  return true;
}

}  // namespace

bool UpgradeToVer2(const std::string& path, bool wideNames, const char* key, uint32_t keySize,
                   IUpgradeProgress* progress) {
  assert(!path.empty());
  if (IsInZipFile(path)) {
    VFSLogError("VFileSysBase::UpgradeToVer2() 参数错误，源VFS包在ZIP文件中");
    SetLastError(VFS_ERROR_ZIP_WRITE_MODE);
    return false;
  }
  bool ok;
  {
    Upgrader upgrader(path, progress);
    ok = upgrader.Run(wideNames, key, keySize);
  }  // the file is closed before the outcome is logged
  if (!ok) {
    const uint32_t error = GetLastError();
    VFSLogError("VFileSysBase::UpgradeToVer2() 升级vfs文件%s到2.0格式失败", path.c_str());
    SetLastError(error);
  }
  return ok;
}

bool CheckVersion1Tables(const std::string& path, bool wideNames, const char* key, uint32_t keySize) {
  assert(!path.empty());
  if (IsInZipFile(path)) {
    SetLastError(VFS_ERROR_ZIP_WRITE_MODE);
    return false;
  }
  Upgrader upgrader(path, nullptr);
  return upgrader.ReadOnly(wideNames, key, keySize);
}

}  // namespace kyrrel
