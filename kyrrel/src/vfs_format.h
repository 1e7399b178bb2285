// The on-disk records of a package file (".vfs") and their byte-exact codecs.
//
// A version-2 package is, in file order: a 156-byte VFS_HEAD, a gap up to
// dataStartOffset, the data area of sector-granular blocks (each starting with a
// DataBlockHead), the FDT (one AES-encrypted record per entry) and the name table (the
// UTF-8 path of every entry, deleted ones included). Version 1 is read only, to convert
// it. All integers are little-endian and unsigned; records are packed.
//
// The record structs mirror the layout so that the engine can keep them in memory; they
// are never read or written by casting file bytes. Every Decode/Encode below moves the
// fields one by one at their byte positions, so it is alignment-safe and independent of
// the host byte order. Functions that check bytes from a file set the library's last error where
// they find the fault and return false; nothing here logs or touches the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyrrel {

// ---- Sizes and limits ----------------------------------------------------------------

inline constexpr uint32_t VFS_HEAD_SIZE = 156;
inline constexpr uint32_t VFS_DIRTY_FLAG_OFFSET = 89;       // byte of the header (and of a backup's copy)
inline constexpr uint32_t VFS_FDT_ENTRY_SIZE = 45;          // plain VFS_FDT_ENTRY
inline constexpr uint32_t VFS_FDT_ENTRY_FIELDS_SIZE = 29;   // the bytes a reader takes fields from
inline constexpr uint32_t VFS_FDT_RECORD_HEAD_SIZE = 6;     // cipherSize (2) + crc32 (4)
inline constexpr uint32_t VFS_FDT_RECORD_MAX_SIZE = 512;    // head + cipher bytes
inline constexpr uint32_t VFS_FDT_CIPHER_MAX_SIZE = VFS_FDT_RECORD_MAX_SIZE - VFS_FDT_RECORD_HEAD_SIZE;
// Size of every FDT record a writer produces: head + AES form of 45 bytes (48 + 1).
inline constexpr uint32_t fdtEntrySize = 55;
inline constexpr uint32_t VFS_DATA_BLOCK_HEAD_SIZE = 16;
inline constexpr uint32_t VFS_DATA_BLOCK_INFO_SIZE = 12;
inline constexpr uint32_t VFS_NAME_LENGTH_MAX_READ = 511;   // longest name-table record a reader accepts
inline constexpr uint32_t VFS_NAME_LENGTH_MAX_WRITE = 510;  // longest path a writer stores
inline constexpr uint32_t VFS_V1_ENTRY_PREFIX_SIZE = 8;     // head value + name length
inline constexpr uint32_t VFS_V1_FDT_TRAILER_SIZE = 52;
// Bytes a version-1 entry adds to the logical offset besides its name (prefix + trailer).
inline constexpr uint32_t VFS_V1_ENTRY_OVERHEAD = VFS_V1_ENTRY_PREFIX_SIZE + VFS_V1_FDT_TRAILER_SIZE;
inline constexpr uint32_t VFS_V1_DIRECTORY_FLAG = 0x2;

// ---- Tags --------------------------------------------------------------------------

// Compared as bytes.
inline constexpr uint8_t VFS_MAGIC[4] = {'v', 'f', 's', ' '};
inline constexpr uint8_t VFS_DATA_TAG[4] = {'d', 'a', 't', 'a'};
// Version-1 tags were written as 32-bit integers, so their bytes appear reversed.
inline constexpr uint32_t VFS_V1_HEAD_VALUE = 0x68656164;  // bytes 64 61 65 68
inline constexpr uint32_t VFS_V1_TAIL_VALUE = 0x7461696C;  // bytes 6C 69 61 74
inline constexpr uint32_t VFS_V1_FREE_VALUE = 0x66726565;  // bytes 65 65 72 66

// ---- Records -----------------------------------------------------------------------
//
// Packed, so a field may sit at any address: copy a field (use it by value) before
// handing it to anything that takes a reference (std::min, std::max, a test macro);
// a reference to a misaligned field is undefined behaviour.

#pragma pack(push, 1)

// The header of a version-2 package.
struct VFS_HEAD {
  uint8_t magic[4] = {};              // "vfs "
  uint32_t version = 0;               // 2; a reader accepts anything above 1
  uint32_t sectorSize = 0;            // non-zero multiple of 512
  uint32_t headFlags = 0;             // written as 0; low 16 bits reported in VFS_INFO
  uint64_t dataStartOffset = 0;       // first sector of the data area; at least 156
  uint64_t fblFirstBlockOffset = 0;   // first free block; 0 = none
  uint64_t fdtOffset = 0;             // = end of the data area
  uint32_t fdtSize = 0;
  uint64_t nameTableOffset = 0;       // = fdtOffset + fdtSize
  uint32_t nameTableSize = 0;
  uint8_t defaultRWFilterID = 0;      // 0 none, 1 zlib, 2 LZMA
  uint8_t keyHash[16] = {};           // MD5 of the key bytes, unpadded
  uint8_t uuid[16] = {};              // GUID memory order
  uint8_t dirtyFlag = 0;              // 1 while changes are not completely saved
  uint8_t reserved[66] = {};
};

// The fields of a version-1 header that are read; the other bytes carry nothing used.
struct VFS_HEAD_V1 {
  uint8_t magic[4] = {};              // "vfs "
  uint32_t version = 0;               // exactly 0 marks version 1
  uint32_t sector_size = 0;
  uint32_t legacy_codec = 0;          // 2: all file data is LZMA, whatever compress_type says
  uint32_t free_sector_count = 0;     // reported only
  uint32_t freeblock_offset = 0;      // 0 = no free block
  uint32_t fdtroot_offset = 0;        // 0 = no FDT
  uint8_t unused0[38] = {};
  uint8_t compress_type = 0;          // 0 zlib, 1 LZMA, other = plain
  uint8_t fdt_rwfilter_id = 0;        // 0 plain, 1 name coder, 2 AES; above 2 invalid
  uint8_t coder_seed_id = 0;          // name-coder alphabet 0..4
  uint8_t unused1[87] = {};
};

// One file or directory, as encrypted into an FDT record (45 plain bytes).
struct VFS_FDT_ENTRY {
  uint32_t nameIndex = 0;             // record number in the name table
  uint32_t fileSize = 0;              // 0 for directories
  uint32_t savedSize = 0;             // stored bytes (after compression, unit table included); 0 = no data
  uint32_t attributes = 0;            // 0x10 directory, 0x80 plain file, 0x800 compressed file
  uint64_t firstBlockOffset = 0;      // 0 = no data
  uint8_t rwFilterID = 0;             // 1 zlib, 2 LZMA; 0 for plain files and directories
  uint32_t compressedUnitSize = 0;    // 0 = one piece; else a multiple of 4096
  uint8_t reserved[16] = {};
};

// The head of every data block, in use or free.
struct DataBlockHead {
  uint8_t tag[4] = {};                // "data"
  uint32_t sectorCount = 0;           // at least 1
  uint64_t nextBlockOffset = 0;       // next block of the chain; 0 = last
};

// A version-1 block head: the same 16 bytes seen with a 32-bit tag value and a 32-bit
// next offset. highHalf is what version 2 reads as the high half of the next offset; it
// must be zero in a package that is converted.
struct DataBlockHeadV1 {
  uint32_t tag = 0;                   // VFS_V1_HEAD_VALUE (file) or VFS_V1_FREE_VALUE (free chain)
  uint32_t sectorCount = 0;
  uint32_t nextBlockOffset = 0;       // 0 = end
  uint32_t highHalf = 0;
};

// One block of a block list: in memory, and the record of the free list in a backup file.
struct VFS_DATA_BLOCK_INFO {
  uint64_t offset = 0;
  uint32_t sectorCount = 0;
};

// The 52 bytes that follow the name of a version-1 FDT entry.
struct VFS_FDT_TRAILER_V1 {
  uint32_t fileSize = 0;
  uint32_t savedSize = 0;
  uint32_t flags = 0;                 // VFS_V1_DIRECTORY_FLAG
  uint32_t firstBlockOffset = 0;      // 0 = no data
  uint32_t parentOffset = 0;          // logical offset of the parent's entry; 0 = in the root
  uint8_t unused[28] = {};
  uint32_t tailTag = 0;               // VFS_V1_TAIL_VALUE
};

#pragma pack(pop)

static_assert(sizeof(VFS_HEAD) == 156);
static_assert(offsetof(VFS_HEAD, magic) == 0);
static_assert(offsetof(VFS_HEAD, version) == 4);
static_assert(offsetof(VFS_HEAD, sectorSize) == 8);
static_assert(offsetof(VFS_HEAD, headFlags) == 12);
static_assert(offsetof(VFS_HEAD, dataStartOffset) == 16);
static_assert(offsetof(VFS_HEAD, fblFirstBlockOffset) == 24);
static_assert(offsetof(VFS_HEAD, fdtOffset) == 32);
static_assert(offsetof(VFS_HEAD, fdtSize) == 40);
static_assert(offsetof(VFS_HEAD, nameTableOffset) == 44);
static_assert(offsetof(VFS_HEAD, nameTableSize) == 52);
static_assert(offsetof(VFS_HEAD, defaultRWFilterID) == 56);
static_assert(offsetof(VFS_HEAD, keyHash) == 57);
static_assert(offsetof(VFS_HEAD, uuid) == 73);
static_assert(offsetof(VFS_HEAD, dirtyFlag) == VFS_DIRTY_FLAG_OFFSET);
static_assert(offsetof(VFS_HEAD, reserved) == 90);

static_assert(sizeof(VFS_HEAD_V1) == 156);
static_assert(offsetof(VFS_HEAD_V1, version) == 4);
static_assert(offsetof(VFS_HEAD_V1, sector_size) == 8);
static_assert(offsetof(VFS_HEAD_V1, legacy_codec) == 12);
static_assert(offsetof(VFS_HEAD_V1, free_sector_count) == 16);
static_assert(offsetof(VFS_HEAD_V1, freeblock_offset) == 20);
static_assert(offsetof(VFS_HEAD_V1, fdtroot_offset) == 24);
static_assert(offsetof(VFS_HEAD_V1, compress_type) == 66);
static_assert(offsetof(VFS_HEAD_V1, fdt_rwfilter_id) == 67);
static_assert(offsetof(VFS_HEAD_V1, coder_seed_id) == 68);

static_assert(sizeof(VFS_FDT_ENTRY) == VFS_FDT_ENTRY_SIZE);
static_assert(offsetof(VFS_FDT_ENTRY, fileSize) == 4);
static_assert(offsetof(VFS_FDT_ENTRY, savedSize) == 8);
static_assert(offsetof(VFS_FDT_ENTRY, attributes) == 12);
static_assert(offsetof(VFS_FDT_ENTRY, firstBlockOffset) == 16);
static_assert(offsetof(VFS_FDT_ENTRY, rwFilterID) == 24);
static_assert(offsetof(VFS_FDT_ENTRY, compressedUnitSize) == 25);  // the odd offset
static_assert(offsetof(VFS_FDT_ENTRY, reserved) == VFS_FDT_ENTRY_FIELDS_SIZE);

static_assert(sizeof(DataBlockHead) == VFS_DATA_BLOCK_HEAD_SIZE);
static_assert(offsetof(DataBlockHead, sectorCount) == 4);
static_assert(offsetof(DataBlockHead, nextBlockOffset) == 8);
static_assert(sizeof(DataBlockHeadV1) == VFS_DATA_BLOCK_HEAD_SIZE);
static_assert(offsetof(DataBlockHeadV1, sectorCount) == 4);
static_assert(offsetof(DataBlockHeadV1, nextBlockOffset) == 8);
static_assert(offsetof(DataBlockHeadV1, highHalf) == 12);

static_assert(sizeof(VFS_DATA_BLOCK_INFO) == VFS_DATA_BLOCK_INFO_SIZE);
static_assert(offsetof(VFS_DATA_BLOCK_INFO, sectorCount) == 8);

static_assert(sizeof(VFS_FDT_TRAILER_V1) == VFS_V1_FDT_TRAILER_SIZE);
static_assert(offsetof(VFS_FDT_TRAILER_V1, savedSize) == 4);
static_assert(offsetof(VFS_FDT_TRAILER_V1, flags) == 8);
static_assert(offsetof(VFS_FDT_TRAILER_V1, firstBlockOffset) == 12);
static_assert(offsetof(VFS_FDT_TRAILER_V1, parentOffset) == 16);
static_assert(offsetof(VFS_FDT_TRAILER_V1, unused) == 20);
static_assert(offsetof(VFS_FDT_TRAILER_V1, tailTag) == 48);

// ---- Fixed-size record codecs ------------------------------------------------------
//
// Encode writes exactly the record's size into out. Decode reads the record from the
// first bytes of data; given fewer bytes than the record it sets last error 5 (the read
// that fetched them came back short) and returns false.

void EncodeHead(const VFS_HEAD& head, uint8_t out[VFS_HEAD_SIZE]);
bool DecodeHead(const uint8_t* data, size_t size, VFS_HEAD& head);
void EncodeHeadV1(const VFS_HEAD_V1& head, uint8_t out[VFS_HEAD_SIZE]);  // unused bytes come out as zero
bool DecodeHeadV1(const uint8_t* data, size_t size, VFS_HEAD_V1& head);
void EncodeBlockHead(const DataBlockHead& head, uint8_t out[VFS_DATA_BLOCK_HEAD_SIZE]);
bool DecodeBlockHead(const uint8_t* data, size_t size, DataBlockHead& head);
bool DecodeBlockHeadV1(const uint8_t* data, size_t size, DataBlockHeadV1& head);
void EncodeBlockInfo(const VFS_DATA_BLOCK_INFO& info, uint8_t out[VFS_DATA_BLOCK_INFO_SIZE]);
bool DecodeBlockInfo(const uint8_t* data, size_t size, VFS_DATA_BLOCK_INFO& info);
void EncodeFdtTrailerV1(const VFS_FDT_TRAILER_V1& trailer, uint8_t out[VFS_V1_FDT_TRAILER_SIZE]);
bool DecodeFdtTrailerV1(const uint8_t* data, size_t size, VFS_FDT_TRAILER_V1& trailer);

// The 45 plain bytes of an FDT entry (reserved bytes as held in entry).
void EncodeFdtEntry(const VFS_FDT_ENTRY& entry, uint8_t out[VFS_FDT_ENTRY_SIZE]);
// Fields from the first 29 bytes of a decrypted entry; the rest is not read (a record
// may be longer or shorter than 45 bytes; reserved comes out zero). Fewer than 29
// bytes: last error 18 (bad FDT record size), false.
bool DecodeFdtEntry(const uint8_t* data, size_t size, VFS_FDT_ENTRY& entry);

// ---- Header checks -------------------------------------------------------------------

bool HasMagic(const uint8_t magic[4]);
bool HasDataTag(const DataBlockHead& head);
// A version-2 header: magic "vfs " (else last error 16) and version above 1 (else 34).
bool CheckHead(const VFS_HEAD& head);
// A version-1 header: magic "vfs " (else 16) and version exactly 0 (else 34).
bool CheckHeadV1(const VFS_HEAD_V1& head);

// ---- Blocks and stored forms -----------------------------------------------------------

// Sectors of one new block that carries n payload bytes: floor((n + sectorSize + 15) /
// sectorSize), that is ceil((n + 16) / sectorSize). REQUIRES: sectorSize > 0.
uint64_t SectorsForPayload(uint64_t n, uint32_t sectorSize);
// Payload bytes of a block: sectorCount * sectorSize - 16, or 0 for a block too small
// to hold its own head (a damaged sectorCount of 0).
uint64_t BlockPayloadCapacity(uint32_t sectorCount, uint32_t sectorSize);
// Units of a file compressed in units of unitSize: ceil(fileSize / unitSize); the unit
// table is 4 bytes per unit. REQUIRES: unitSize > 0.
uint32_t UnitCount(uint32_t fileSize, uint32_t unitSize);

// A backup file's free-block records: consecutive VFS_DATA_BLOCK_INFO. A size that is
// not a multiple of 12 is a cut-off backup: last error 5, false.
bool DecodeBlockInfoList(const uint8_t* data, size_t size, std::vector<VFS_DATA_BLOCK_INFO>& blocks);
void AppendBlockInfoList(const std::vector<VFS_DATA_BLOCK_INFO>& blocks, std::vector<uint8_t>& out);

// ---- Name table --------------------------------------------------------------------

// The UTF-8 names of a name table, in record order (record i has nameIndex i). A record
// longer than 511 bytes, or whose length field or bytes run past the end of the table:
// last error 60, false (names then holds the records before it).
bool ParseNameTable(const uint8_t* data, size_t size, std::vector<std::string>& names);
// Appends one record (16-bit length, then the UTF-8 bytes). A name longer than 510
// bytes cannot be stored: last error 60, false, out unchanged.
bool AppendNameRecord(std::string_view utf8Name, std::vector<uint8_t>& out);
// All records in order; false (last error 60) at the first name that cannot be stored,
// with out unchanged.
bool EncodeNameTable(const std::vector<std::string>& utf8Names, std::vector<uint8_t>& out);
// Bytes a name adds to the name table (2 + its length).
inline uint32_t NameRecordSize(std::string_view utf8Name) { return 2 + static_cast<uint32_t>(utf8Name.size()); }

// ---- FDT record framing ------------------------------------------------------------------

// One FDT record as stored: the CRC-32 of the plain entry and the AES form of it.
struct FdtRecordView {
  uint32_t storedCrc = 0;
  const uint8_t* cipher = nullptr;
  uint16_t cipherSize = 0;
  size_t offset = 0;  // of the record inside the FDT
};

// Walks the records of an FDT by their cipherSize, in file order. Decrypting and the CRC
// check are the caller's. Not thread-safe; the FDT bytes must outlive the walker.
class FdtRecordWalker {
 public:
  FdtRecordWalker(const uint8_t* fdt, size_t size) : m_fdt(fdt), m_size(size) {}

  // The next record; false at the end or at a bad record. A bad record (cipherSize 0,
  // cipherSize + 6 > 512, or a head or cipher bytes that run past the end of the FDT)
  // sets last error 18 and Failed(); the walk stops there.
  bool Next(FdtRecordView& record);
  bool Failed() const { return m_failed; }

 private:
  const uint8_t* m_fdt;
  size_t m_size;
  size_t m_position = 0;
  bool m_failed = false;
};

// Appends one record: cipherSize, crc32 (of the plain entry), then the cipher bytes.
// cipherSize 0 or above 506 cannot be framed: last error 18, false, out unchanged.
bool AppendFdtRecord(uint32_t crc32, const uint8_t* cipher, size_t cipherSize, std::vector<uint8_t>& out);

// ---- Version-1 FDT entries ---------------------------------------------------------------
//
// A plain entry is: the head value (4), name length L (4), L name bytes (ANSI, or
// UTF-16LE for packages with wide names), the 52-byte trailer. A coded entry decodes to
// exactly those bytes. The FDT is a 32-bit entry count followed by the entries.

// Checks the first 8 bytes of a plain entry: fewer than 8 bytes → 5; not the head value
// → 35; L above 511 → 60. On success nameLength = L; the whole entry is 60 + L bytes.
bool DecodeV1EntryPrefix(const uint8_t* data, size_t size, uint32_t& nameLength);

struct V1EntryView {
  const uint8_t* name = nullptr;  // the raw name bytes inside the entry
  uint32_t nameLength = 0;
  VFS_FDT_TRAILER_V1 trailer;
};
// A whole plain entry (as read, or as decoded from its coded form). The prefix checks
// above, then: bytes too few for the name and the trailer → 36 (no tail value where it
// must be); tail value missing at 8 + L + 48 → 36. Bytes after the trailer are ignored.
bool ParseV1Entry(const uint8_t* data, size_t size, V1EntryView& entry);

// ---- Backup file ---------------------------------------------------------------------

// The backup path of a package: the path without its extension, then "_VFS_BAK.tmp".
// The extension starts at the last dot when that dot comes after the last separator
// ('\' or '/'); data.vfs -> data_VFS_BAK.tmp, C:\my.dir\data -> C:\my.dir\data_VFS_BAK.tmp.
std::string GetBackupPath(std::string_view packagePath);

// Where the parts of a backup file begin: the header copy at 0, then the FDT bytes, the
// name table bytes and the free-block records, sized by the header copy.
struct BackupRegions {
  uint64_t fdtOffset = VFS_HEAD_SIZE;
  uint64_t nameTableOffset = 0;
  uint64_t freeListOffset = 0;
};
BackupRegions GetBackupRegions(const VFS_HEAD& headCopy);

}  // namespace kyrrel
