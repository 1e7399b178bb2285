// Test-only assembly of package files, byte for byte from the format's tables.
//
// The builders lay every record out with their own little-endian writes and encrypt,
// hash and compress through reference_codecs.h (OpenSSL, zlib and liblzma called
// directly), so a fixture never depends on the library's own records or filters. They
// check nothing: duplicate paths, missing parents, impossible sizes are all allowed,
// and the Damage* hooks change single fields after the honest layout has been computed.
// Adding one path twice gives two name records and two FDT records (a duplicate path);
// DamageRecord(b).nameIndex = NameIndex(a) makes two records share one name.
//
//   PackageBuilder builder;                       // root "\" is name record 0
//   builder.AddDirectory("\\a");
//   auto file = builder.AddFile("\\a\\b.txt", content, StoredForm::kZlibUnits, 4096);
//   builder.DamageRecord(file).wrongCrc = true;
//   Bytes package = builder.Build();
//   WriteBytes(path, package);
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reference_codecs.h"

namespace kyrrel::testing {

// An entry of a builder, in the order it was added.
struct EntryId {
  size_t index;
};
// A data block of a builder: a block of a file's chain or a free block.
struct BlockId {
  size_t index;
};

// How a file's content is stored.
enum class StoredForm {
  kPlain,      // attributes 0x80, the bytes themselves
  kZlib,       // 0x800, rwFilterID 1, one zlib stream
  kZlibUnits,  // 0x800, rwFilterID 1, unit table + one zlib stream per unit
  kLzma,       // 0x800, rwFilterID 2, one LZMA-86 stream
  kLzmaUnits,  // 0x800, rwFilterID 2, unit table + one LZMA-86 stream per unit
};

struct FileOptions {
  StoredForm form = StoredForm::kPlain;
  // compressedUnitSize: required (non-zero) for the unit forms, 0 for the one-piece
  // forms; a plain file may carry one (reads then stop at unit boundaries).
  uint32_t unitSize = 0;
  bool x86Filter = false;  // LZMA forms: run the x86 branch filter before compressing
  // Sector counts of the file's blocks in chain order; the stored bytes fill them in
  // order. Empty: one block that just fits. Too little room leaves the chain short.
  std::vector<uint32_t> sectorCounts;
};

// Raw entry for stored bytes made by the test itself (a broken stream, a wrong unit table).
struct RawFile {
  uint32_t attributes = 0x80;
  uint8_t rwFilterID = 0;
  uint32_t unitSize = 0;
  uint32_t fileSize = 0;
  Bytes stored;
  std::vector<uint32_t> sectorCounts;
};

// Header fields. The optional ones are computed from the layout unless set.
struct HeadFields {
  std::array<uint8_t, 4> magic = {'v', 'f', 's', ' '};
  uint32_t version = 2;
  uint32_t sectorSize = 4096;
  uint32_t headFlags = 0;
  uint64_t dataStartOffset = 4096;
  uint8_t defaultRWFilterID = 0;
  std::array<uint8_t, 16> uuid = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                  0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  uint8_t dirtyFlag = 0;
  std::array<uint8_t, 66> reserved{};
  std::optional<uint64_t> fblFirstBlockOffset;   // first free block added, else 0
  std::optional<uint64_t> fdtOffset;             // end of the data area
  std::optional<uint32_t> fdtSize;               // bytes of the FDT as laid out
  std::optional<uint64_t> nameTableOffset;       // right after the FDT
  std::optional<uint32_t> nameTableSize;         // bytes of the name table as laid out
  std::optional<std::array<uint8_t, 16>> keyHash;  // MD5 of the key
};

// Damage to one FDT record (all applied after the honest values are computed).
struct RecordDamage {
  std::optional<uint32_t> nameIndex;
  std::optional<uint32_t> fileSize;
  std::optional<uint32_t> savedSize;
  std::optional<uint32_t> attributes;
  std::optional<uint64_t> firstBlockOffset;
  std::optional<uint8_t> rwFilterID;
  std::optional<uint32_t> compressedUnitSize;
  std::optional<size_t> plainLength;     // the 45 plain bytes cut or zero-extended before encryption
  std::optional<std::string> key;        // encrypt this record under another key
  bool wrongCrc = false;                 // stored CRC-32 off by one bit
  std::optional<uint16_t> cipherSize;    // value of the size field (the cipher bytes stay as made)
};

// Damage to one block head.
struct BlockDamage {
  std::optional<std::array<uint8_t, 4>> tag;
  std::optional<uint32_t> sectorCount;   // what the head says; the space laid out stays
  std::optional<uint64_t> nextOffset;    // a raw next offset
  std::optional<BlockId> nextBlock;      // link to another block (a loop, a jump into another chain)
  bool nextPastEndOfFile = false;        // next offset one sector past the end of the file
};

// Bytes cut from the end of a table or appended to it; the header sizes follow unless
// set in HeadFields.
struct TableDamage {
  size_t cutTail = 0;
  Bytes append;
};

// Where things landed in the last Build.
struct Layout {
  uint64_t fileLength = 0;
  uint64_t dataEnd = 0;
  uint64_t fdtOffset = 0;
  uint32_t fdtSize = 0;
  uint64_t nameTableOffset = 0;
  uint32_t nameTableSize = 0;
  uint64_t fblFirstBlockOffset = 0;
  std::vector<uint64_t> blockOffsets;             // by BlockId
  std::vector<uint64_t> recordOffsets;            // by EntryId: file offset of its FDT record
  std::vector<EntryId> fdtOrder;                  // entries in record order
  std::vector<std::array<uint64_t, 2>> freeList;  // {offset, sectorCount} in list order
};

// A version-2 package.
class PackageBuilder {
 public:
  // Holds the root directory "\" as entry 0 and name record 0, and the default key.
  PackageBuilder();
  // Holds nothing: built unchanged it is the 156-byte package a fresh Create makes.
  static PackageBuilder WithoutRoot();

  HeadFields& Head() { return m_head; }
  // The package key (1 to 32 bytes): keyHash is its MD5, FDT records are encrypted with it.
  void SetKey(std::string_view key) { m_key = key; }
  // The library's built-in default key, which "no key" means when opening.
  void SetDefaultKey();
  const std::string& Key() const { return m_key; }

  EntryId AddDirectory(std::string_view path);
  EntryId AddFile(std::string_view path, const Bytes& content, StoredForm form = StoredForm::kPlain,
                  uint32_t unitSize = 0);
  EntryId AddFile(std::string_view path, const Bytes& content, const FileOptions& options);
  // A file that was created but never written: no blocks, savedSize and firstBlockOffset 0.
  EntryId AddEmptyFile(std::string_view path, StoredForm form = StoredForm::kPlain, uint32_t unitSize = 0);
  EntryId AddRawFile(std::string_view path, const RawFile& file);
  // A name record that no FDT record refers to (an entry deleted earlier).
  void AddDeletedName(std::string_view path);
  // A free block chained into the free block list, in the order added.
  BlockId AddFreeBlock(uint32_t sectorCount);

  uint32_t NameIndex(EntryId entry) const;
  const Bytes& StoredBytes(EntryId entry) const;
  // The k-th block of a file's chain.
  BlockId FileBlock(EntryId file, size_t k = 0) const;

  // Data-area order of the blocks: the listed ones first, the rest in the order they
  // were made (default: files' blocks, free blocks, as added).
  void SetBlockPlacement(std::vector<BlockId> order) { m_blockPlacement = std::move(order); }
  // FDT record order: the listed entries first, the rest in path order (the default).
  void SetFdtOrder(std::vector<EntryId> order) { m_fdtOrder = std::move(order); }
  // Cuts or zero-extends the built file to this length.
  void SetFileLength(uint64_t length) { m_fileLength = length; }

  RecordDamage& DamageRecord(EntryId entry);
  BlockDamage& DamageBlock(BlockId block);
  // The length field of one name record (a value past the table, or above 511).
  void DamageNameLength(uint32_t nameIndex, uint16_t length) { m_nameLengths[nameIndex] = length; }
  TableDamage& DamageFdt() { return m_fdtDamage; }
  TableDamage& DamageNameTable() { return m_nameTableDamage; }

  Bytes Build();
  // Where things landed in the last Build.
  const Layout& GetLayout() const { return m_layout; }
  uint64_t BlockOffset(BlockId block) const { return m_layout.blockOffsets.at(block.index); }
  // The backup file of the last Build: its header with byte 89 = 0 (complete) or 1
  // (still being written), its FDT and name table bytes, then its free list as 12-byte
  // {offset, sectorCount} records.
  Bytes BuildBackup(bool complete = true) const;

 private:
  struct Entry {
    std::string path;
    uint32_t nameIndex = 0;
    uint32_t attributes = 0;
    uint8_t rwFilterID = 0;
    uint32_t unitSize = 0;
    uint32_t fileSize = 0;
    Bytes stored;
    std::vector<size_t> blocks;
    RecordDamage damage;
  };
  struct Block {
    std::optional<uint32_t> sectorCount;  // none: just fits the file's stored bytes
    std::optional<size_t> file;           // none: a free block
    BlockDamage damage;
  };

  EntryId AddEntry(Entry entry, const std::vector<uint32_t>& sectorCounts);
  uint32_t AddName(std::string_view path);
  uint32_t SectorCountOf(const Block& block) const;

  HeadFields m_head;
  std::string m_key;
  std::vector<Entry> m_entries;
  std::vector<Block> m_blocks;
  std::vector<size_t> m_freeList;  // block indexes in list order
  std::vector<std::string> m_names;
  std::map<uint32_t, uint16_t> m_nameLengths;
  std::vector<BlockId> m_blockPlacement;
  std::vector<EntryId> m_fdtOrder;
  std::optional<uint64_t> m_fileLength;
  TableDamage m_fdtDamage;
  TableDamage m_nameTableDamage;
  Layout m_layout;
  Bytes m_headBytes;
  Bytes m_fdtBytes;
  Bytes m_nameTableBytes;
};

// How the entries of a version-1 FDT are stored.
enum class V1FdtCoding {
  kPlain,        // fdt_rwfilter_id 0
  kAes,          // 2: AES with the package key
  kCoderNarrow,  // 1: name coder, 8-bit characters
  kCoderWide,    // 1: name coder, 16-bit characters
};

struct HeadV1Fields {
  std::array<uint8_t, 4> magic = {'v', 'f', 's', ' '};
  uint32_t version = 0;
  uint32_t sectorSize = 4096;
  uint32_t legacyCodec = 0;
  uint8_t compressType = 0;  // 0 zlib, 1 LZMA, other: files stored plain
  uint8_t coderSeedId = 0;
  std::optional<uint8_t> fdtRWFilterID;     // from the coding
  std::optional<uint32_t> freeSectorCount;  // sum over the free blocks
  std::optional<uint32_t> freeblockOffset;  // first free block, else 0
  std::optional<uint32_t> fdtrootOffset;    // end of the data area; 0 with SetNoFdt
};

// Damage to one version-1 entry (as stored; for coded FDTs before coding unless noted).
struct V1EntryDamage {
  std::optional<std::string> name;       // stored name bytes in place of the path's last component
  std::optional<uint32_t> headTag;
  std::optional<uint32_t> nameLength;    // the L field
  std::optional<uint32_t> parentOffset;  // a raw logical offset
  std::optional<uint32_t> tailTag;
  std::optional<uint32_t> flags;         // the flags field (0x2 = directory)
  size_t cutPlainTail = 0;               // bytes cut from the end of the plain entry before coding
  std::optional<uint32_t> storedSize;    // coded entries: the S field
  std::optional<uint32_t> plainSize;     // coded entries: the plain size field
};

struct V1BlockDamage {
  std::optional<uint32_t> tag;
  std::optional<uint32_t> highHalf;
  std::optional<uint32_t> nextOffset;
};

struct LayoutV1 {
  uint64_t fileLength = 0;
  uint32_t fdtrootOffset = 0;
  std::vector<uint32_t> logicalOffsets;  // by EntryId
  std::vector<uint32_t> blockOffsets;    // by BlockId
};

// A version-1 package. There is no root entry; an entry whose parent is the root has
// parent offset 0. File data is compressed as the header says at Build time: LZMA when
// legacy_codec is 2, else by compress_type.
class PackageV1Builder {
 public:
  PackageV1Builder();

  HeadV1Fields& Head() { return m_head; }
  void SetFdtCoding(V1FdtCoding coding) { m_coding = coding; }
  // Key of an AES-coded FDT; the library's default key unless set.
  void SetKey(std::string_view key) { m_key = key; }
  // Names stored as UTF-16LE instead of ANSI bytes.
  void SetWideNames(bool wide) { m_wideNames = wide; }
  // fdtroot_offset 0: no FDT at all. (With no entries and an FDT, the count is 0.)
  void SetNoFdt() { m_noFdt = true; }
  // Overrides the entry count field of the FDT.
  void SetEntryCount(uint32_t count) { m_entryCount = count; }

  // Paths are full paths; the stored name is the last component and the parent is the
  // entry added with the parent path (root: 0). A parent never added gets a parent
  // offset that names no entry.
  EntryId AddDirectory(std::string_view path);
  EntryId AddFile(std::string_view path, const Bytes& content, std::vector<uint32_t> sectorCounts = {});
  // Stored bytes made by the test; fileSize as given.
  EntryId AddRawFile(std::string_view path, uint32_t fileSize, const Bytes& stored,
                     std::vector<uint32_t> sectorCounts = {});
  BlockId AddFreeBlock(uint32_t sectorCount);
  BlockId FileBlock(EntryId file, size_t k = 0) const;

  V1EntryDamage& DamageEntry(EntryId entry) { return m_entries.at(entry.index).damage; }
  V1BlockDamage& DamageBlock(BlockId block) { return m_blocks.at(block.index).damage; }

  Bytes Build();
  const LayoutV1& GetLayout() const { return m_layout; }
  // The stored bytes of a file in the last Build.
  const Bytes& StoredBytes(EntryId entry) const { return m_entries.at(entry.index).stored; }

 private:
  struct Entry {
    std::string path;
    bool directory = false;
    bool raw = false;
    Bytes content;  // plain content, or the stored bytes of a raw file
    uint32_t fileSize = 0;
    Bytes stored;
    std::vector<uint32_t> sectorCounts;
    std::vector<size_t> blocks;
    V1EntryDamage damage;
  };
  struct Block {
    std::optional<uint32_t> sectorCount;  // none: just fits the file's stored bytes
    bool free = false;
    V1BlockDamage damage;
  };

  Bytes StoreContent(const Bytes& content) const;
  EntryId AddEntry(Entry entry);

  HeadV1Fields m_head;
  V1FdtCoding m_coding = V1FdtCoding::kPlain;
  std::string m_key;
  bool m_wideNames = false;
  bool m_noFdt = false;
  std::optional<uint32_t> m_entryCount;
  std::vector<Entry> m_entries;
  std::vector<Block> m_blocks;
  std::vector<size_t> m_freeList;
  LayoutV1 m_layout;
};

// Files on disk for tests that load what they built.
void WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

}  // namespace kyrrel::testing
