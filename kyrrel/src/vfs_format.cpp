/*
 * Translates the package's on-disk structures to and from bytes, field by field at fixed offsets,
 * so neither struct padding nor host byte order reaches the file. Decoders test the length before
 * they read and report failure by returning false and setting the last error. Decoding a head does
 * not judge it: CheckHead or CheckHeadV1 must follow before its fields are relied on. Name tables,
 * FDT records and V1 entries carry their own lengths, so their parsers check each length against
 * the bytes left before using it.
 */
#include "vfs_format.h"

#include <cstring>

#include "coding.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// On failure the last error is already set, so a decoder can simply return false. On success the
// last error is left as it was.
bool EnoughBytes(size_t size, size_t needed) {
  if (size >= needed) return true;
  SetLastError(VFS_ERROR_READ);
  return false;
}

}  // namespace

// The layout is packed: nameTableOffset is a 64-bit field at offset 44, which is no multiple of 8,
// so copying the struct whole could not produce it. The final field ends at byte 156 (90 + 66).
// Any offset changed here must change in DecodeHead too.
void EncodeHead(const VFS_HEAD& head, uint8_t out[VFS_HEAD_SIZE]) {
  std::memcpy(out + 0, head.magic, 4);
  StoreLe<uint32_t>(out + 4, head.version);
  StoreLe<uint32_t>(out + 8, head.sectorSize);
  StoreLe<uint32_t>(out + 12, head.headFlags);
  StoreLe<uint64_t>(out + 16, head.dataStartOffset);
  StoreLe<uint64_t>(out + 24, head.fblFirstBlockOffset);
  StoreLe<uint64_t>(out + 32, head.fdtOffset);
  StoreLe<uint32_t>(out + 40, head.fdtSize);
  StoreLe<uint64_t>(out + 44, head.nameTableOffset);
  StoreLe<uint32_t>(out + 52, head.nameTableSize);
  out[56] = head.defaultRWFilterID;
  std::memcpy(out + 57, head.keyHash, 16);
  std::memcpy(out + 73, head.uuid, 16);
  out[89] = head.dirtyFlag;
  std::memcpy(out + 90, head.reserved, 66);
}

// Short input leaves head untouched. Magic and version are loaded as found, whatever their values.
bool DecodeHead(const uint8_t* data, size_t size, VFS_HEAD& head) {
  if (!EnoughBytes(size, VFS_HEAD_SIZE)) return false;
  std::memcpy(head.magic, data + 0, 4);
  head.version = LoadLe<uint32_t>(data + 4);
  head.sectorSize = LoadLe<uint32_t>(data + 8);
  head.headFlags = LoadLe<uint32_t>(data + 12);
  head.dataStartOffset = LoadLe<uint64_t>(data + 16);
  head.fblFirstBlockOffset = LoadLe<uint64_t>(data + 24);
  head.fdtOffset = LoadLe<uint64_t>(data + 32);
  head.fdtSize = LoadLe<uint32_t>(data + 40);
  head.nameTableOffset = LoadLe<uint64_t>(data + 44);
  head.nameTableSize = LoadLe<uint32_t>(data + 52);
  head.defaultRWFilterID = data[56];
  std::memcpy(head.keyHash, data + 57, 16);
  std::memcpy(head.uuid, data + 73, 16);
  head.dirtyFlag = data[89];
  std::memcpy(head.reserved, data + 90, 66);
  return true;
}

void EncodeHeadV1(const VFS_HEAD_V1& head, uint8_t out[VFS_HEAD_SIZE]) {
  // The stores below leave bytes 28 to 65 and everything from 69 on unwritten; clearing first
  // keeps stale buffer contents out of the file.
  std::memset(out, 0, VFS_HEAD_SIZE);
  std::memcpy(out + 0, head.magic, 4);
  StoreLe<uint32_t>(out + 4, head.version);
  StoreLe<uint32_t>(out + 8, head.sector_size);
  StoreLe<uint32_t>(out + 12, head.legacy_codec);
  StoreLe<uint32_t>(out + 16, head.free_sector_count);
  StoreLe<uint32_t>(out + 20, head.freeblock_offset);
  StoreLe<uint32_t>(out + 24, head.fdtroot_offset);
  out[66] = head.compress_type;
  out[67] = head.fdt_rwfilter_id;
  out[68] = head.coder_seed_id;
}

bool DecodeHeadV1(const uint8_t* data, size_t size, VFS_HEAD_V1& head) {
  if (!EnoughBytes(size, VFS_HEAD_SIZE)) return false;
  // Resets the caller's struct, so a member with no load below cannot keep an old value.
  head = VFS_HEAD_V1{};
  std::memcpy(head.magic, data + 0, 4);
  head.version = LoadLe<uint32_t>(data + 4);
  head.sector_size = LoadLe<uint32_t>(data + 8);
  head.legacy_codec = LoadLe<uint32_t>(data + 12);
  head.free_sector_count = LoadLe<uint32_t>(data + 16);
  head.freeblock_offset = LoadLe<uint32_t>(data + 20);
  head.fdtroot_offset = LoadLe<uint32_t>(data + 24);
  head.compress_type = data[66];
  head.fdt_rwfilter_id = data[67];
  head.coder_seed_id = data[68];
  return true;
}

void EncodeBlockHead(const DataBlockHead& head, uint8_t out[VFS_DATA_BLOCK_HEAD_SIZE]) {
  std::memcpy(out + 0, head.tag, 4);
  StoreLe<uint32_t>(out + 4, head.sectorCount);
  StoreLe<uint64_t>(out + 8, head.nextBlockOffset);
}

bool DecodeBlockHead(const uint8_t* data, size_t size, DataBlockHead& head) {
  if (!EnoughBytes(size, VFS_DATA_BLOCK_HEAD_SIZE)) return false;
  std::memcpy(head.tag, data + 0, 4);
  head.sectorCount = LoadLe<uint32_t>(data + 4);
  head.nextBlockOffset = LoadLe<uint64_t>(data + 8);
  return true;
}

// Takes as many bytes as DecodeBlockHead but splits them differently: the tag is read as a number,
// and the last eight bytes become two 32-bit halves. Where DecodeBlockHead would read
// 0x0000000100000200 as one offset, this yields nextBlockOffset 0x200 and highHalf 1.
bool DecodeBlockHeadV1(const uint8_t* data, size_t size, DataBlockHeadV1& head) {
  if (!EnoughBytes(size, VFS_DATA_BLOCK_HEAD_SIZE)) return false;
  head.tag = LoadLe<uint32_t>(data + 0);
  head.sectorCount = LoadLe<uint32_t>(data + 4);
  head.nextBlockOffset = LoadLe<uint32_t>(data + 8);
  head.highHalf = LoadLe<uint32_t>(data + 12);
  return true;
}

void EncodeBlockInfo(const VFS_DATA_BLOCK_INFO& info, uint8_t out[VFS_DATA_BLOCK_INFO_SIZE]) {
  StoreLe<uint64_t>(out + 0, info.offset);
  StoreLe<uint32_t>(out + 8, info.sectorCount);
}

bool DecodeBlockInfo(const uint8_t* data, size_t size, VFS_DATA_BLOCK_INFO& info) {
  if (!EnoughBytes(size, VFS_DATA_BLOCK_INFO_SIZE)) return false;
  info.offset = LoadLe<uint64_t>(data + 0);
  info.sectorCount = LoadLe<uint32_t>(data + 8);
  return true;
}

void EncodeFdtTrailerV1(const VFS_FDT_TRAILER_V1& trailer, uint8_t out[VFS_V1_FDT_TRAILER_SIZE]) {
  StoreLe<uint32_t>(out + 0, trailer.fileSize);
  StoreLe<uint32_t>(out + 4, trailer.savedSize);
  StoreLe<uint32_t>(out + 8, trailer.flags);
  StoreLe<uint32_t>(out + 12, trailer.firstBlockOffset);
  StoreLe<uint32_t>(out + 16, trailer.parentOffset);
  // The unused bytes are carried through in both directions, so decoding a trailer and encoding it
  // again reproduces them.
  std::memcpy(out + 20, trailer.unused, 28);
  StoreLe<uint32_t>(out + 48, trailer.tailTag);
}

bool DecodeFdtTrailerV1(const uint8_t* data, size_t size, VFS_FDT_TRAILER_V1& trailer) {
  if (!EnoughBytes(size, VFS_V1_FDT_TRAILER_SIZE)) return false;
  trailer.fileSize = LoadLe<uint32_t>(data + 0);
  trailer.savedSize = LoadLe<uint32_t>(data + 4);
  trailer.flags = LoadLe<uint32_t>(data + 8);
  trailer.firstBlockOffset = LoadLe<uint32_t>(data + 12);
  trailer.parentOffset = LoadLe<uint32_t>(data + 16);
  std::memcpy(trailer.unused, data + 20, 28);
  trailer.tailTag = LoadLe<uint32_t>(data + 48);
  return true;
}

void EncodeFdtEntry(const VFS_FDT_ENTRY& entry, uint8_t out[VFS_FDT_ENTRY_SIZE]) {
  StoreLe<uint32_t>(out + 0, entry.nameIndex);
  StoreLe<uint32_t>(out + 4, entry.fileSize);
  StoreLe<uint32_t>(out + 8, entry.savedSize);
  StoreLe<uint32_t>(out + 12, entry.attributes);
  StoreLe<uint64_t>(out + 16, entry.firstBlockOffset);
  out[24] = entry.rwFilterID;
  StoreLe<uint32_t>(out + 25, entry.compressedUnitSize);
  std::memcpy(out + 29, entry.reserved, 16);
}

// Accepts a record that stops after the named fields, hence the smaller size limit and an error
// code of its own. The reserved bytes that EncodeFdtEntry writes at offset 29 are not loaded, even
// when present.
bool DecodeFdtEntry(const uint8_t* data, size_t size, VFS_FDT_ENTRY& entry) {
  if (size < VFS_FDT_ENTRY_FIELDS_SIZE) {
    SetLastError(VFS_ERROR_BAD_FDT_RECORD_SIZE);
    return false;
  }
  entry = VFS_FDT_ENTRY{};
  entry.nameIndex = LoadLe<uint32_t>(data + 0);
  entry.fileSize = LoadLe<uint32_t>(data + 4);
  entry.savedSize = LoadLe<uint32_t>(data + 8);
  entry.attributes = LoadLe<uint32_t>(data + 12);
  entry.firstBlockOffset = LoadLe<uint64_t>(data + 16);
  entry.rwFilterID = data[24];
  entry.compressedUnitSize = LoadLe<uint32_t>(data + 25);
  return true;
}

bool HasMagic(const uint8_t magic[4]) { return std::memcmp(magic, VFS_MAGIC, 4) == 0; }

bool HasDataTag(const DataBlockHead& head) { return std::memcmp(head.tag, VFS_DATA_TAG, 4) == 0; }

// Magic is tested first, so a file of another kind is reported as such and not as an unsupported
// version. Versions from 2 upward pass; 0 belongs to CheckHeadV1, and 1 is refused by both.
bool CheckHead(const VFS_HEAD& head) {
  if (!HasMagic(head.magic)) {
    SetLastError(VFS_ERROR_BAD_MAGIC);
    return false;
  }
  if (head.version <= 1) {
    SetLastError(VFS_ERROR_UNSUPPORTED_VERSION);
    return false;
  }
  return true;
}

bool CheckHeadV1(const VFS_HEAD_V1& head) {
  if (!HasMagic(head.magic)) {
    SetLastError(VFS_ERROR_BAD_MAGIC);
    return false;
  }
  if (head.version != 0) {
    SetLastError(VFS_ERROR_UNSUPPORTED_VERSION);
    return false;
  }
  return true;
}

// Rounds payload plus a 16-byte block head up to whole sectors. With 1024-byte sectors, 1008 bytes
// give 2047 / 1024 = 1 sector, and 1009 bytes give 2048 / 1024 = 2. sectorSize must not be zero.
uint64_t SectorsForPayload(uint64_t n, uint32_t sectorSize) { return (n + sectorSize + 15) / sectorSize; }

uint64_t BlockPayloadCapacity(uint32_t sectorCount, uint32_t sectorSize) {
  // Widened before multiplying: 4194304 sectors of 1024 bytes make 2^32, which would wrap to 0 in
  // 32 bits.
  const uint64_t bytes = static_cast<uint64_t>(sectorCount) * sectorSize;
  return bytes > VFS_DATA_BLOCK_HEAD_SIZE ? bytes - VFS_DATA_BLOCK_HEAD_SIZE : 0;
}

// Rounds up, so a partly filled last unit counts: 4097 bytes in units of 4096 give 8192 / 4096 =
// 2, and an empty file gives 0. The 64-bit sum keeps sizes near the 32-bit limit from wrapping.
// unitSize must not be zero.
uint32_t UnitCount(uint32_t fileSize, uint32_t unitSize) {
  return static_cast<uint32_t>((static_cast<uint64_t>(fileSize) + unitSize - 1) / unitSize);
}

// A size that is not a whole number of records fails before anything is decoded, leaving blocks
// empty. Size zero is a valid, empty list.
bool DecodeBlockInfoList(const uint8_t* data, size_t size, std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  blocks.clear();
  if (size % VFS_DATA_BLOCK_INFO_SIZE != 0) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  blocks.reserve(size / VFS_DATA_BLOCK_INFO_SIZE);
  for (size_t at = 0; at < size; at += VFS_DATA_BLOCK_INFO_SIZE) {
    VFS_DATA_BLOCK_INFO info;
    // The result can be ignored because the length passed is exactly the one the decoder demands.
    DecodeBlockInfo(data + at, VFS_DATA_BLOCK_INFO_SIZE, info);
    blocks.push_back(info);
  }
  return true;
}

// Adds to whatever out already holds and writes neither count nor terminator, so a reader has to
// know the list's byte length from elsewhere.
void AppendBlockInfoList(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, std::vector<uint8_t>& out) {
  for (const auto& info : blocks) {
    uint8_t record[VFS_DATA_BLOCK_INFO_SIZE];
    EncodeBlockInfo(info, record);
    out.insert(out.end(), record, record + sizeof(record));
  }
}

// Each record is a 16-bit length followed by that many bytes, so a three-byte name advances the
// cursor by 5. An empty name still advances it by 2, which guarantees the loop ends. On failure,
// names keeps the entries read before the bad record.
bool ParseNameTable(const uint8_t* data, size_t size, std::vector<std::string>& names) {
  names.clear();
  size_t at = 0;
  while (at < size) {
    const size_t left = size - at;
    if (left < 2) break;  // a length field cut off by the end of the table
    const uint16_t length = LoadLe<uint16_t>(data + at);
    // Comparing with left - 2 cannot underflow, since the line above has ensured at least two
    // bytes remain.
    if (length > VFS_NAME_LENGTH_MAX_READ || length > left - 2) break;
    names.emplace_back(reinterpret_cast<const char*>(data + at + 2), length);
    at += 2 + static_cast<size_t>(length);
  }
  // Every break leaves the cursor short of the end, so this one test separates a fully consumed
  // table from a damaged one. A truncated record therefore reports the same error as an overlong
  // name.
  if (at == size) return true;
  SetLastError(VFS_ERROR_NAME_TOO_LONG);
  return false;
}

// Writing has its own length limit, separate from the one used when parsing. It is tested before
// anything is appended, so a refused name leaves out unchanged.
bool AppendNameRecord(std::string_view utf8Name, std::vector<uint8_t>& out) {
  if (utf8Name.size() > VFS_NAME_LENGTH_MAX_WRITE) {
    SetLastError(VFS_ERROR_NAME_TOO_LONG);
    return false;
  }
  uint8_t length[2];
  StoreLe<uint16_t>(length, static_cast<uint16_t>(utf8Name.size()));
  out.insert(out.end(), length, length + 2);
  out.insert(out.end(), utf8Name.begin(), utf8Name.end());
  return true;
}

bool EncodeNameTable(const std::vector<std::string>& utf8Names, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  for (const auto& name : utf8Names) {
    if (!AppendNameRecord(name, out)) {
      // Drops the records added by this call but keeps what out held before it, so a failure never
      // leaves half a table behind.
      out.resize(start);
      return false;
    }
  }
  return true;
}

// False means either the end of the table or a malformed record; only the latter sets m_failed and
// the last error. Failure is sticky, because without a valid length the next record cannot be
// located. The view points into the table's own buffer, which must outlive it, and storedCrc is
// handed over without being compared.
bool FdtRecordWalker::Next(FdtRecordView& record) {
  if (m_failed || m_position >= m_size) return false;
  const size_t left = m_size - m_position;
  uint16_t cipherSize = 0;
  if (left >= VFS_FDT_RECORD_HEAD_SIZE) cipherSize = LoadLe<uint16_t>(m_fdt + m_position);
  // The order matters: the first test short-circuits when the record head is incomplete, so the
  // subtraction in the last one cannot underflow.
  if (left < VFS_FDT_RECORD_HEAD_SIZE || cipherSize == 0 ||
      cipherSize + VFS_FDT_RECORD_HEAD_SIZE > VFS_FDT_RECORD_MAX_SIZE ||
      cipherSize > left - VFS_FDT_RECORD_HEAD_SIZE) {
    m_failed = true;
    SetLastError(VFS_ERROR_BAD_FDT_RECORD_SIZE);
    return false;
  }
  record.storedCrc = LoadLe<uint32_t>(m_fdt + m_position + 2);
  record.cipher = m_fdt + m_position + VFS_FDT_RECORD_HEAD_SIZE;
  record.cipherSize = cipherSize;
  record.offset = m_position;
  m_position += VFS_FDT_RECORD_HEAD_SIZE + cipherSize;
  return true;
}

// Enforces on writing the nonzero size that FdtRecordWalker::Next requires on reading. The
// checksum is stored as given, so the caller must compute it.
bool AppendFdtRecord(uint32_t crc32, const uint8_t* cipher, size_t cipherSize, std::vector<uint8_t>& out) {
  if (cipherSize == 0 || cipherSize > VFS_FDT_CIPHER_MAX_SIZE) {
    SetLastError(VFS_ERROR_BAD_FDT_RECORD_SIZE);
    return false;
  }
  uint8_t head[VFS_FDT_RECORD_HEAD_SIZE];
  StoreLe<uint16_t>(head, static_cast<uint16_t>(cipherSize));
  StoreLe<uint32_t>(head + 2, crc32);
  out.insert(out.end(), head, head + sizeof(head));
  out.insert(out.end(), cipher, cipher + cipherSize);
  return true;
}

// Needs only the fixed prefix, so a caller can learn the name length before having the rest of the
// entry. nameLength is assigned only on success.
bool DecodeV1EntryPrefix(const uint8_t* data, size_t size, uint32_t& nameLength) {
  if (!EnoughBytes(size, VFS_V1_ENTRY_PREFIX_SIZE)) return false;
  if (LoadLe<uint32_t>(data) != VFS_V1_HEAD_VALUE) {
    SetLastError(VFS_ERROR_V1_HEAD_TAG);
    return false;
  }
  const uint32_t length = LoadLe<uint32_t>(data + 4);
  if (length > VFS_NAME_LENGTH_MAX_READ) {
    SetLastError(VFS_ERROR_NAME_TOO_LONG);
    return false;
  }
  nameLength = length;
  return true;
}

// The trailer's position depends on the name: a 5-byte name puts it 5 bytes past the prefix. Bytes
// after the trailer are ignored. entry is filled only once both tags match, and its name points
// into data with an explicit length, so data must outlive it.
bool ParseV1Entry(const uint8_t* data, size_t size, V1EntryView& entry) {
  uint32_t nameLength = 0;
  if (!DecodeV1EntryPrefix(data, size, nameLength)) return false;
  const size_t trailerAt = VFS_V1_ENTRY_PREFIX_SIZE + static_cast<size_t>(nameLength);
  if (size < trailerAt + VFS_V1_FDT_TRAILER_SIZE) {
    SetLastError(VFS_ERROR_V1_TAIL_TAG);
    return false;
  }
  VFS_FDT_TRAILER_V1 trailer;
  DecodeFdtTrailerV1(data + trailerAt, VFS_V1_FDT_TRAILER_SIZE, trailer);
  if (trailer.tailTag != VFS_V1_TAIL_VALUE) {
    SetLastError(VFS_ERROR_V1_TAIL_TAG);
    return false;
  }
  entry.name = data + VFS_V1_ENTRY_PREFIX_SIZE;
  entry.nameLength = nameLength;
  entry.trailer = trailer;
  return true;
}

// "dir/pack.vfs" becomes "dir/pack_VFS_BAK.tmp", while "a.b/pack" keeps its dot, which lies before
// the separator, and becomes "a.b/pack_VFS_BAK.tmp".
std::string GetBackupPath(std::string_view packagePath) {
  // The extension is cut only when its dot lies in the last component. Both separators
  // count, so that two packages in different folders never share one backup.
  const size_t dot = packagePath.rfind('.');
  const size_t separator = packagePath.find_last_of("\\/");
  std::string_view stem = packagePath;
  if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator))
    stem = packagePath.substr(0, dot);
  std::string backup(stem);
  backup += "_VFS_BAK.tmp";
  return backup;
}

// The backup holds its regions back to back after the head, so each start is the previous start
// plus that region's size. With fdtSize 100 and nameTableSize 40, the name table starts 100 bytes
// after the head and the free list 140. The sizes must come from the head stored with that backup,
// or the later offsets shift.
BackupRegions GetBackupRegions(const VFS_HEAD& headCopy) {
  BackupRegions regions;
  regions.fdtOffset = VFS_HEAD_SIZE;
  regions.nameTableOffset = regions.fdtOffset + headCopy.fdtSize;
  regions.freeListOffset = regions.nameTableOffset + headCopy.nameTableSize;
  return regions;
}

}  // namespace kyrrel
