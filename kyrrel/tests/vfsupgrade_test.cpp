// The in-place conversion of version-1 packages. Inputs are assembled byte for byte by
// PackageV1Builder; every result is read back independently of the library's own
// filters: the header and records with the format decoders, the FDT with OpenSSL AES
// (reference_codecs.h), the file data with zlib and liblzma.
#include "vfsupgrade.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "io_test_support.h"
#include "package_builder.h"
#include "port/file.h"
#include "port/uuid.h"
#include "tools.h"
#include "vfs_def.h"
#include "vfs_format.h"

namespace kyrrel::testing {
namespace {

const std::string kDefaultKeyText(DefaultKey(), kDefaultKeySize);

// Packed fields are read by value: a reference to one (as EXPECT_EQ takes) may be misaligned.
template <typename T>
T Value(T field) {
  return field;
}

uint64_t Le(const Bytes& bytes, uint64_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

Bytes Slice(const Bytes& bytes, uint64_t at, uint64_t size) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + size));
}

// Bytes that do not compress, so that their stored form spans the blocks they are given.
Bytes Noise(size_t size, uint32_t seed) {
  const std::string text = Pattern(size, seed);
  return Bytes(text.begin(), text.end());
}

// Records every call of the progress receiver as a line of text.
class RecordingProgress : public IUpgradeProgress {
 public:
  void OnUpgradeBegin() override { events.push_back("begin"); }
  void OnUpgradeProgress(int percent) override { events.push_back(std::to_string(percent)); }
  void OnUpgradeEnd(bool success, const char* message) override {
    events.push_back(std::string(success ? "end ok: " : "end failed: ") + message);
  }
  std::vector<std::string> events;
};

// A version-2 package as read back from the upgraded bytes.
struct ReadBack {
  VFS_HEAD head;
  std::vector<std::string> names;                              // name table, UTF-8
  std::vector<std::pair<std::string, VFS_FDT_ENTRY>> records;  // FDT in record order, with their paths
  std::optional<VFS_FDT_ENTRY> Find(const std::string& path) const {
    for (const auto& [name, entry] : records)
      if (name == path) return entry;
    return std::nullopt;
  }
};

// Decodes header, FDT (each record decrypted under key and CRC-checked) and name table.
ReadBack ReadV2(const Bytes& file, const std::string& key) {
  ReadBack out;
  EXPECT_TRUE(DecodeHead(file.data(), file.size(), out.head));
  const uint64_t fdtOffset = out.head.fdtOffset;
  const uint64_t nameTableOffset = out.head.nameTableOffset;
  EXPECT_EQ(nameTableOffset, fdtOffset + out.head.fdtSize);
  EXPECT_LE(nameTableOffset + out.head.nameTableSize, file.size());
  if (nameTableOffset + out.head.nameTableSize > file.size()) return out;
  const Bytes nameTable = Slice(file, nameTableOffset, out.head.nameTableSize);
  EXPECT_TRUE(ParseNameTable(nameTable.data(), nameTable.size(), out.names));
  const Bytes fdt = Slice(file, fdtOffset, out.head.fdtSize);
  FdtRecordWalker walker(fdt.data(), fdt.size());
  FdtRecordView record;
  while (walker.Next(record)) {
    EXPECT_EQ(record.cipherSize, 49u);
    const std::optional<Bytes> plain = AesDecrypt(key, Bytes(record.cipher, record.cipher + record.cipherSize));
    EXPECT_TRUE(plain.has_value());
    if (!plain) break;
    EXPECT_EQ(plain->size(), VFS_FDT_ENTRY_SIZE);
    EXPECT_EQ(Crc32(*plain), record.storedCrc);
    VFS_FDT_ENTRY entry;
    EXPECT_TRUE(DecodeFdtEntry(plain->data(), plain->size(), entry));
    EXPECT_LT(Value(entry.nameIndex), out.names.size());
    if (entry.nameIndex >= out.names.size()) break;
    out.records.emplace_back(out.names[entry.nameIndex], entry);
  }
  EXPECT_FALSE(walker.Failed());
  return out;
}

// The stored bytes of a file gathered along its (retagged) chain.
Bytes ReadChain(const Bytes& file, uint64_t offset, size_t savedSize, uint32_t sectorSize) {
  Bytes out;
  while (offset != 0 && out.size() < savedSize) {
    DataBlockHead head;
    EXPECT_TRUE(DecodeBlockHead(file.data() + offset, file.size() - offset, head));
    EXPECT_TRUE(HasDataTag(head));
    const size_t chunk = std::min<size_t>(savedSize - out.size(), BlockPayloadCapacity(head.sectorCount, sectorSize));
    const Bytes part = Slice(file, offset + 16, chunk);
    out.insert(out.end(), part.begin(), part.end());
    offset = head.nextBlockOffset;
  }
  return out;
}

// Writes a version-1 file block head (one sector, last of its chain) at offset.
void PutV1Head(Bytes& bytes, size_t offset) {
  if (bytes.size() < offset + 16) bytes.resize(offset + 16);
  const uint32_t fields[4] = {VFS_V1_HEAD_VALUE, 1, 0, 0};
  for (int f = 0; f < 4; ++f)
    for (int i = 0; i < 4; ++i) bytes[offset + 4 * f + i] = static_cast<uint8_t>(fields[f] >> (8 * i));
}

class UpgradeTest : public ::testing::Test {
 protected:
  void TearDown() override { port::CurrentFileCalls() = port::DefaultFileCalls(); }

  // Writes the version-1 bytes, upgrades them and keeps what came out.
  bool Upgrade(const Bytes& v1, bool wideNames = false, std::optional<std::string> key = std::nullopt) {
    WriteBytes(m_path, v1);
    SetLastError(0);
    const bool ok = UpgradeToVer2(m_path, wideNames, key ? key->data() : nullptr,
                                  key ? static_cast<uint32_t>(key->size()) : 0, &m_progress);
    m_error = GetLastError();
    m_after = ReadBytes(m_path);
    return ok;
  }

  ScratchDir m_dir;
  std::string m_path = m_dir.Path("pack.vfs");
  RecordingProgress m_progress;
  uint32_t m_error = 0;
  Bytes m_after;
};

// ---- Successful conversions ------------------------------------------------------------

struct TreeEntry {
  std::string path;
  bool directory = false;
  Bytes content;
  std::vector<uint32_t> sectorCounts;
};

// Children before and after their parents, a chain of three blocks, an empty file and
// names outside ASCII.
const std::vector<TreeEntry>& SampleTree() {
  static const std::vector<TreeEntry> tree = {
      {"\\art", true, {}, {}},        {"\\art\\tex\\stone.dds", false, Noise(9000, 1), {1, 1, 2}},
      {"\\art\\tex", true, {}, {}},   {"\\readme.txt", false, ToBytes("upgrade me, keep me"), {}},
      {"\\empty.bin", false, {}, {}}, {"\\音乐\\主题曲.ogg", false, Noise(300, 2), {}},
      {"\\音乐", true, {}, {}},
  };
  return tree;
}

struct CodingCase {
  const char* name;
  V1FdtCoding coding;
  bool wideNames;
  std::optional<std::string> v1Key;       // key of an AES-coded FDT (builder default otherwise)
  std::optional<std::string> upgradeKey;  // the key given to the upgrade
  std::string v2Key;                      // the key the new package must have
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class UpgradeCodingTest : public UpgradeTest, public ::testing::WithParamInterface<CodingCase> {};

// Every FDT coding gives the same version-2 package: root first in the name table, the
// version-1 entries after it in file order, records in path order, every block
// retagged with its sector count and link kept, and nothing else before the FDT changed.
TEST_P(UpgradeCodingTest, GivesACompleteVersion2Package) {
  const CodingCase& param = GetParam();
  PackageV1Builder builder;
  builder.SetFdtCoding(param.coding);
  builder.SetWideNames(param.wideNames);
  builder.Head().coderSeedId = 3;
  if (param.v1Key) builder.SetKey(*param.v1Key);
  std::vector<EntryId> ids;
  for (const TreeEntry& entry : SampleTree())
    ids.push_back(entry.directory ? builder.AddDirectory(entry.path)
                                  : builder.AddFile(entry.path, entry.content, entry.sectorCounts));
  const BlockId free1 = builder.AddFreeBlock(1);
  const BlockId free2 = builder.AddFreeBlock(3);
  const Bytes before = builder.Build();
  const LayoutV1& layout = builder.GetLayout();

  ASSERT_TRUE(Upgrade(before, param.wideNames, param.upgradeKey)) << m_error;
  const ReadBack pack = ReadV2(m_after, param.v2Key);
  const VFS_HEAD& head = pack.head;

  EXPECT_TRUE(HasMagic(head.magic));
  EXPECT_EQ(Value(head.version), 2u);
  EXPECT_EQ(Value(head.sectorSize), 4096u);
  EXPECT_EQ(Value(head.headFlags), 0u);
  EXPECT_EQ(Value(head.dataStartOffset), 156u);
  EXPECT_EQ(Value(head.fblFirstBlockOffset), layout.blockOffsets[free1.index]);
  EXPECT_EQ(Value(head.fdtOffset), layout.fdtrootOffset);
  EXPECT_EQ(Value(head.fdtSize), 55u * (SampleTree().size() + 1));
  EXPECT_EQ(Value(head.defaultRWFilterID), 1);
  const auto keyHash = Md5(param.v2Key);
  EXPECT_EQ(0, std::memcmp(head.keyHash, keyHash.data(), 16));
  EXPECT_EQ(head.uuid[7] >> 4, 4) << "a version-4 UUID in GUID memory order";
  EXPECT_EQ(Value(head.dirtyFlag), 0);
  EXPECT_EQ(Bytes(head.reserved, head.reserved + 66), Bytes(66, 0));
  // Not truncated: the old FDT's bytes may outlast the new tables.
  EXPECT_EQ(m_after.size(), std::max<uint64_t>(before.size(), head.nameTableOffset + head.nameTableSize));

  std::vector<std::string> expectedNames = {"\\"};
  for (const TreeEntry& entry : SampleTree()) expectedNames.push_back(entry.path);
  EXPECT_EQ(pack.names, expectedNames);
  std::vector<std::string> recordPaths;
  for (const auto& record : pack.records) recordPaths.push_back(record.first);
  std::vector<std::string> sorted = expectedNames;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return FilePathLess(a, b); });
  EXPECT_EQ(recordPaths, sorted);

  const std::optional<VFS_FDT_ENTRY> root = pack.Find("\\");
  ASSERT_TRUE(root);
  EXPECT_EQ(Value(root->nameIndex), 0u);
  EXPECT_EQ(Value(root->attributes), 0x10u);
  for (size_t i = 0; i < SampleTree().size(); ++i) {
    const TreeEntry& expected = SampleTree()[i];
    SCOPED_TRACE(expected.path);
    const std::optional<VFS_FDT_ENTRY> entry = pack.Find(expected.path);
    ASSERT_TRUE(entry);
    EXPECT_EQ(Value(entry->nameIndex), i + 1);
    EXPECT_EQ(Value(entry->compressedUnitSize), 0u);
    if (expected.directory) {
      EXPECT_EQ(Value(entry->attributes), 0x10u);
      EXPECT_EQ(Value(entry->fileSize), 0u);
      EXPECT_EQ(Value(entry->savedSize), 0u);
      EXPECT_EQ(Value(entry->firstBlockOffset), 0u);
      EXPECT_EQ(Value(entry->rwFilterID), 0);
      continue;
    }
    EXPECT_EQ(Value(entry->attributes), 0x800u);
    EXPECT_EQ(Value(entry->rwFilterID), 1);
    EXPECT_EQ(Value(entry->fileSize), expected.content.size());
    EXPECT_EQ(Value(entry->savedSize), builder.StoredBytes(ids[i]).size());
    if (expected.content.empty()) {
      EXPECT_EQ(Value(entry->firstBlockOffset), 0u);
      continue;
    }
    EXPECT_EQ(Value(entry->firstBlockOffset), layout.blockOffsets[builder.FileBlock(ids[i]).index]);
    const Bytes stored = ReadChain(m_after, entry->firstBlockOffset, entry->savedSize, 4096);
    EXPECT_EQ(stored, builder.StoredBytes(ids[i]));
    EXPECT_EQ(ZlibDecompress(stored, expected.content.size()), expected.content);
  }

  // Every block head, used or free: "data", same sector count, the old link widened.
  for (size_t b = 0; b < layout.blockOffsets.size(); ++b) {
    const uint64_t at = layout.blockOffsets[b];
    SCOPED_TRACE(at);
    EXPECT_EQ(Slice(m_after, at, 4), ToBytes("data"));
    EXPECT_EQ(Slice(m_after, at + 4, 12), Slice(before, at + 4, 12));
  }
  EXPECT_EQ(Le(m_after, layout.blockOffsets[free1.index] + 8, 8), layout.blockOffsets[free2.index]);
  // Between the header and the FDT only the four tag bytes of each block changed.
  Bytes expectedData = Slice(before, 156, layout.fdtrootOffset - 156);
  for (const uint64_t at : layout.blockOffsets) std::memcpy(&expectedData[at - 156], "data", 4);
  EXPECT_EQ(Slice(m_after, 156, layout.fdtrootOffset - 156), expectedData);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, UpgradeCodingTest,
    ::testing::Values(CodingCase{"Plain", V1FdtCoding::kPlain, false, {}, {}, kDefaultKeyText},
                      // A key given for a plain FDT is not the package's key.
                      CodingCase{"PlainWideNames", V1FdtCoding::kPlain, true, {}, "ignored", kDefaultKeyText},
                      CodingCase{"AesKeepsItsKey", V1FdtCoding::kAes, false, "Version.One.Key", "Version.One.Key",
                                 "Version.One.Key"},
                      CodingCase{"AesWideNames", V1FdtCoding::kAes, true, "k", "k", "k"},
                      CodingCase{"AesWithoutKeyUsesTheDefault", V1FdtCoding::kAes, false, {}, {}, kDefaultKeyText},
                      CodingCase{"CoderNarrow", V1FdtCoding::kCoderNarrow, false, {}, {}, kDefaultKeyText},
                      CodingCase{"CoderNarrowWideNames", V1FdtCoding::kCoderNarrow, true, {}, {}, kDefaultKeyText},
                      CodingCase{"CoderWide", V1FdtCoding::kCoderWide, true, {}, {}, kDefaultKeyText},
                      CodingCase{"CoderWideNarrowNames", V1FdtCoding::kCoderWide, false, {}, {}, kDefaultKeyText}),
    [](const ::testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.name); });

// compress_type (or legacy_codec 2, which means LZMA whatever compress_type says) sets
// the default filter and how every file is marked; the data itself is not touched.
TEST_F(UpgradeTest, CompressTypeMarksEveryFile) {
  struct Case {
    uint8_t compressType;
    uint32_t legacyCodec;
    uint32_t attributes;
    uint8_t rwFilterID;
    uint8_t defaultRWFilterID;
  };
  const Case cases[] = {
      {0, 0, 0x800, 1, 1}, {1, 0, 0x800, 2, 2}, {7, 0, 0x80, 0, 0},  {0xFF, 0, 0x80, 0, 0},
      {0, 2, 0x800, 2, 2}, {7, 2, 0x800, 2, 2}, {0, 1, 0x800, 1, 1},
  };
  const Bytes content = ToBytes("content content content content");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "compress_type " << int{c.compressType} << ", legacy_codec " << c.legacyCodec);
    PackageV1Builder builder;
    builder.Head().compressType = c.compressType;
    builder.Head().legacyCodec = c.legacyCodec;
    builder.AddDirectory("\\d");
    const EntryId file = builder.AddFile("\\d\\f", content);
    ASSERT_TRUE(Upgrade(builder.Build()));
    const ReadBack pack = ReadV2(m_after, kDefaultKeyText);
    EXPECT_EQ(Value(pack.head.defaultRWFilterID), c.defaultRWFilterID);
    const std::optional<VFS_FDT_ENTRY> entry = pack.Find("\\d\\f");
    ASSERT_TRUE(entry);
    EXPECT_EQ(Value(entry->attributes), c.attributes);
    EXPECT_EQ(Value(entry->rwFilterID), c.rwFilterID);
    EXPECT_EQ(Value(pack.Find("\\d")->attributes), 0x10u);
    const Bytes stored = ReadChain(m_after, entry->firstBlockOffset, entry->savedSize, 4096);
    EXPECT_EQ(stored, builder.StoredBytes(file));
    if (c.rwFilterID == 2) {
      EXPECT_EQ(Lzma86Decompress(stored), content);
    } else if (c.rwFilterID == 0) {
      EXPECT_EQ(stored, content);
    }
  }
}

// A version-1 chain may go on past the block that holds its last stored byte; the
// version-2 chain ends there (readers and deletes stop at the stored size), and the
// blocks after it go to the front of the free list instead of belonging to nobody.
TEST_F(UpgradeTest, BlocksPastTheStoredBytesBecomeFree) {
  PackageV1Builder builder;
  builder.Head().sectorSize = 512;
  const EntryId file = builder.AddFile("\\f", ToBytes("some file content"), {1, 1, 2});
  const EntryId whole = builder.AddFile("\\g", Noise(700, 4), {1, 1});
  const BlockId free = builder.AddFreeBlock(1);
  const Bytes before = builder.Build();
  const LayoutV1& layout = builder.GetLayout();
  const uint64_t first = layout.blockOffsets[builder.FileBlock(file, 0).index];
  const uint64_t second = layout.blockOffsets[builder.FileBlock(file, 1).index];
  const uint64_t third = layout.blockOffsets[builder.FileBlock(file, 2).index];
  ASSERT_TRUE(Upgrade(before)) << m_error;
  const ReadBack pack = ReadV2(m_after, kDefaultKeyText);

  EXPECT_EQ(Le(m_after, first + 8, 8), 0u);
  EXPECT_EQ(Value(pack.head.fblFirstBlockOffset), second);
  EXPECT_EQ(Le(m_after, second + 8, 8), third);
  EXPECT_EQ(Le(m_after, third + 8, 8), layout.blockOffsets[free.index]);
  EXPECT_EQ(Le(m_after, third + 4, 4), 2u);
  const std::optional<VFS_FDT_ENTRY> entry = pack.Find("\\f");
  ASSERT_TRUE(entry);
  EXPECT_EQ(ReadChain(m_after, entry->firstBlockOffset, entry->savedSize, 512), builder.StoredBytes(file));
  // A chain whose every block holds stored bytes keeps its links.
  const uint64_t wholeFirst = layout.blockOffsets[builder.FileBlock(whole, 0).index];
  EXPECT_EQ(Le(m_after, wholeFirst + 8, 8), layout.blockOffsets[builder.FileBlock(whole, 1).index]);
}

TEST_F(UpgradeTest, ReportsProgressInTheDocumentedSteps) {
  PackageV1Builder builder;  // with the root: three entries
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\f", ToBytes("x"));
  CapturedOutput output;
  ASSERT_TRUE(Upgrade(builder.Build()));
  EXPECT_EQ(m_progress.events, (std::vector<std::string>{"begin", "0", "1", "33", "65", "97", "98", "99", "100",
                                                         "end ok: Upgrade successful."}));
  EXPECT_EQ(output.Lines(), std::vector<std::string>{"[VFS][TRACE]VFileSysBase::UpgradeToVer2() 升级vfs文件" + m_path +
                                                   "到2.0格式成功\n"});
}

TEST_F(UpgradeTest, ProgressSkipsNoStepWithManyEntriesAndRepeatsNoneWithFew) {
  for (const int files : {1, 5, 200}) {
    SCOPED_TRACE(files);
    PackageV1Builder builder;
    for (int i = 0; i < files; ++i) builder.AddFile("\\f" + std::to_string(i), ToBytes("x"));
    m_progress.events.clear();
    ASSERT_TRUE(Upgrade(builder.Build()));
    const size_t entries = static_cast<size_t>(files) + 1;
    std::vector<std::string> expected = {"begin", "0", "1"};
    uint64_t reported = 0;
    for (size_t k = 1; k <= entries; ++k) {
      if (96 * k / entries > reported) expected.push_back(std::to_string(96 * k / entries + 1));
      reported = std::max<uint64_t>(reported, 96 * k / entries);
    }
    for (const char* tail : {"98", "99", "100", "end ok: Upgrade successful."}) expected.push_back(tail);
    EXPECT_EQ(m_progress.events, expected);
  }
}

// An FDT with no entries gives empty tables and no root; a package without any FDT gets
// its tables at the end of the file, so that the data area does not end inside the header.
TEST_F(UpgradeTest, EmptyAndMissingFdt) {
  for (const bool noFdt : {false, true}) {
    SCOPED_TRACE(noFdt ? "no FDT" : "empty FDT");
    PackageV1Builder builder;
    const BlockId free = builder.AddFreeBlock(2);
    if (noFdt) builder.SetNoFdt();
    const Bytes before = builder.Build();
    m_progress.events.clear();
    ASSERT_TRUE(Upgrade(before)) << m_error;
    VFS_HEAD head;
    ASSERT_TRUE(DecodeHead(m_after.data(), m_after.size(), head));
    EXPECT_EQ(Value(head.fdtOffset), noFdt ? before.size() : builder.GetLayout().fdtrootOffset);
    EXPECT_EQ(Value(head.fdtSize), 0u);
    EXPECT_EQ(Value(head.nameTableOffset), Value(head.fdtOffset));
    EXPECT_EQ(Value(head.nameTableSize), 0u);
    EXPECT_EQ(Value(head.fblFirstBlockOffset), builder.GetLayout().blockOffsets[free.index]);
    EXPECT_EQ(Slice(m_after, head.fblFirstBlockOffset, 4), ToBytes("data"));
    EXPECT_EQ(m_after.size(), before.size());
    EXPECT_EQ(m_progress.events,
              (std::vector<std::string>{"begin", "0", "1", "98", "99", "100", "end ok: Upgrade successful."}));
  }
}

// The same directory named twice is one directory (its second name stays in the name
// table like a deleted entry's); a file whose path is taken would be lost, so it stops
// the conversion.
TEST_F(UpgradeTest, PathsNamedTwice) {
  PackageV1Builder dirs;
  dirs.AddDirectory("\\d");
  dirs.AddDirectory("\\D");
  dirs.AddFile("\\d\\f", ToBytes("x"));
  ASSERT_TRUE(Upgrade(dirs.Build())) << m_error;
  const ReadBack pack = ReadV2(m_after, kDefaultKeyText);
  // The builder links \d\f to the second of the two.
  EXPECT_EQ(pack.names, (std::vector<std::string>{"\\", "\\d", "\\D", "\\D\\f"}));
  ASSERT_EQ(pack.records.size(), 3u);
  EXPECT_EQ(Value(pack.Find("\\d")->nameIndex), 1u);
  EXPECT_EQ(Value(pack.Find("\\D\\f")->nameIndex), 3u);

  PackageV1Builder files;
  files.AddFile("\\f", ToBytes("one"));
  files.AddDirectory("\\F");
  const Bytes before = files.Build();
  EXPECT_FALSE(Upgrade(before));
  EXPECT_EQ(m_error, VFS_ERROR_DUPLICATE_PATH);
  EXPECT_EQ(m_after, before);
}

// ---- Refusals ---------------------------------------------------------------------------

// Whatever the damage, the version-1 package is refused before anything is written.
// The failures of the block walk end the progress with the message that names them.
struct DamageCase {
  const char* name;
  // Configures a builder that holds the base tree (see DamageTable); may build it once
  // to learn the layout.
  std::function<void(PackageV1Builder&)> damage;
  uint32_t error;
  std::string endMessage;                       // empty: no progress calls at all
  std::function<void(Bytes&)> patch = nullptr;  // applied to the built bytes
  std::optional<std::string> upgradeKey = std::nullopt;
  bool wideNames = false;
};

// Entry and block ids of the base tree, in the order DamageTable adds them.
const EntryId kDir{0};
const EntryId kFile{1};   // \d\f.bin, two blocks
const EntryId kOther{2};  // \g.txt, one block
const BlockId kFileBlock0{0};
const BlockId kFileBlock1{1};
const BlockId kOtherBlock{2};
const BlockId kFree0{3};

std::vector<DamageCase> DamageTable() {
  const auto logical = [](PackageV1Builder& b, EntryId e) {
    b.Build();
    return b.GetLayout().logicalOffsets.at(e.index);
  };
  const auto block = [](PackageV1Builder& b, BlockId id) {
    b.Build();
    return b.GetLayout().blockOffsets.at(id.index);
  };
  const std::string fileFailed = "end failed: Upgrade file: \\d\\f.bin failed.";
  return {
      {"PlainHeadTag", [](auto& b) { b.DamageEntry(kFile).headTag = 0x12345678; }, VFS_ERROR_V1_HEAD_TAG, ""},
      {"PlainTailTag", [](auto& b) { b.DamageEntry(kOther).tailTag = 0; }, VFS_ERROR_V1_TAIL_TAG, ""},
      {"PlainNameOver511Bytes", [](auto& b) { b.DamageEntry(kFile).nameLength = 512; }, VFS_ERROR_NAME_TOO_LONG, ""},
      {"PlainNameLengthHuge", [](auto& b) { b.DamageEntry(kFile).nameLength = 0xFFFFFFF0; }, VFS_ERROR_NAME_TOO_LONG,
       ""},
      {"CountBeyondTheEntries", [](auto& b) { b.SetEntryCount(4); }, VFS_ERROR_READ, ""},
      {"CountHuge", [](auto& b) { b.SetEntryCount(0xFFFFFFFF); }, VFS_ERROR_READ, ""},
      {"FdtPastTheEnd", [](auto& b) { b.Head().fdtrootOffset = 0x7FFFFFF0; }, VFS_ERROR_READ, ""},
      {"FdtInsideTheHeader", [](auto& b) { b.Head().fdtrootOffset = 100; }, VFS_ERROR_V1_HEAD_TAG, ""},
      {"FdtFilterIdAbove2", [](auto& b) { b.Head().fdtRWFilterID = 3; }, VFS_ERROR_NO_FILTER, ""},
      {"AesHeadTag",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kDir).headTag = 0;
       },
       VFS_ERROR_V1_HEAD_TAG, ""},
      {"AesTailTag",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kOther).tailTag = VFS_V1_HEAD_VALUE;
       },
       VFS_ERROR_V1_TAIL_TAG, ""},
      {"AesStoredSize0",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kFile).storedSize = 0;
       },
       VFS_ERROR_V1_ZERO_SIZE, ""},
      {"AesPlainSize0",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kFile).plainSize = 0;
       },
       VFS_ERROR_V1_ZERO_SIZE, ""},
      {"AesStoredSizePastTheEnd",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kOther).storedSize = 0x7FFFFFFF;
       },
       VFS_ERROR_READ, ""},
      // Larger than any entry can be coded, though the file holds that many bytes.
      {"AesStoredSizeTooLarge",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kDir).storedSize = 5000;
       },
       VFS_ERROR_V1_ZERO_SIZE, "", [](Bytes& bytes) { bytes.resize(bytes.size() + 6000); }},
      {"AesStoredFormMalformed",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kDir).storedSize = 64;  // not 16k + 1
       },
       VFS_ERROR_FILTER_INPUT, ""},
      // Decoded shorter than its prefix, name and trailer.
      {"AesEntryCutShort",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kFile).cutPlainTail = 20;
       },
       VFS_ERROR_V1_TAIL_TAG, ""},
      {"AesNameOver511Bytes",
       [](auto& b) {
         b.SetFdtCoding(V1FdtCoding::kAes);
         b.DamageEntry(kFile).nameLength = 600;
       },
       VFS_ERROR_NAME_TOO_LONG, ""},
      {"AesWrongKey", [](auto& b) { b.SetFdtCoding(V1FdtCoding::kAes); }, VFS_ERROR_V1_HEAD_TAG, "", nullptr,
       std::string("not the key")},
      {"AesKeyOver32Bytes", [](auto& b) { b.SetFdtCoding(V1FdtCoding::kAes); }, VFS_ERROR_INVALID_ARGUMENT, "", nullptr,
       std::string(33, 'k')},
      {"CoderSeedAbove4", [](auto& b) { b.SetFdtCoding(V1FdtCoding::kCoderNarrow); }, VFS_ERROR_CODER_SEED, "",
       [](Bytes& bytes) { bytes[68] = 5; }},
      {"CoderWideSeedAbove4", [](auto& b) { b.SetFdtCoding(V1FdtCoding::kCoderWide); }, VFS_ERROR_CODER_SEED, "",
       [](Bytes& bytes) { bytes[68] = 5; }},
      {"CoderOtherAlphabet", [](auto& b) { b.SetFdtCoding(V1FdtCoding::kCoderNarrow); }, VFS_ERROR_CODER_DECODE, "",
       [](Bytes& bytes) { bytes[68] = 1; }},
      {"ParentMissing", [](auto& b) { b.AddFile("\\nowhere\\x", ToBytes("x")); }, VFS_ERROR_V1_PATH, ""},
      {"ParentIsItself", [=](auto& b) { b.DamageEntry(kDir).parentOffset = logical(b, kDir); }, VFS_ERROR_V1_PATH, ""},
      {"ParentCycle",
       [=](auto& b) {
         const EntryId inner = b.AddDirectory("\\d\\e");
         b.DamageEntry(kDir).parentOffset = logical(b, inner);
       },
       VFS_ERROR_V1_PATH, ""},
      {"ParentInsideAnEntry", [=](auto& b) { b.DamageEntry(kFile).parentOffset = logical(b, kDir) + 4; },
       VFS_ERROR_V1_PATH, ""},
      {"NameNotText", [](auto& b) { b.AddFile("\\bad\xFF.bin", ToBytes("x")); }, VFS_ERROR_V1_PATH, ""},
      // Names that are not one path component would make paths no reader accepts.
      {"NameWithSlash", [](auto& b) { b.DamageEntry(kOther).name = "a/bc"; }, VFS_ERROR_V1_PATH, ""},
      {"NameClimbsUp", [](auto& b) { b.DamageEntry(kOther).name = "..\\..\\x"; }, VFS_ERROR_V1_PATH, ""},
      {"NameOfDotsAndSeparators", [](auto& b) { b.DamageEntry(kFile).name = ".\\.\\"; }, VFS_ERROR_V1_PATH, ""},
      {"NameDotDot", [](auto& b) { b.DamageEntry(kDir).name = ".."; }, VFS_ERROR_V1_PATH, ""},
      {"NameDot", [](auto& b) { b.DamageEntry(kOther).name = "."; }, VFS_ERROR_V1_PATH, ""},
      {"NameEmpty", [](auto& b) { b.DamageEntry(kOther).name = ""; }, VFS_ERROR_V1_PATH, ""},
      {"WideNameNotText", [](auto& b) { b.SetWideNames(true); }, VFS_ERROR_V1_PATH, "",
       [](Bytes& bytes) {
         // The first name, "d" in UTF-16LE, becomes a lone low surrogate.
         const size_t at = Le(bytes, 24, 4) + 4 + 8;
         bytes[at] = 0x00;
         bytes[at + 1] = 0xDC;
       },
       std::nullopt, true},
      // Names in the other coding than the one declared: wide names read as narrow ones
      // hold NUL bytes, narrow names of odd length are no UTF-16 text.
      {"WideNamesReadAsNarrow", [](auto& b) { b.SetWideNames(true); }, VFS_ERROR_V1_PATH, ""},
      {"NarrowNamesReadAsWide", [](auto&) {}, VFS_ERROR_V1_PATH, "", nullptr, std::nullopt, true},
      {"NameWithNul", [](auto& b) { b.DamageEntry(kOther).name = std::string("g\0.txt", 6); }, VFS_ERROR_V1_PATH, ""},
      {"PathOver510Bytes",
       [](auto& b) {
         b.AddDirectory("\\" + std::string(255, 'a'));
         b.AddFile("\\" + std::string(255, 'a') + "\\" + std::string(254, 'b'), ToBytes("x"));
       },
       VFS_ERROR_NAME_TOO_LONG, ""},
      {"FileBlockTag", [](auto& b) { b.DamageBlock(kFileBlock1).tag = VFS_V1_FREE_VALUE; }, VFS_ERROR_V1_BLOCK_TAG,
       fileFailed},
      {"FileBlockAlreadyRetagged", [](auto& b) { b.DamageBlock(kFileBlock0).tag = 0x61746164; }, VFS_ERROR_V1_BLOCK_TAG,
       fileFailed},
      {"FileBlockHighHalf", [](auto& b) { b.DamageBlock(kFileBlock0).highHalf = 1; }, VFS_ERROR_V1_BLOCK_TAG,
       fileFailed},
      {"FileChainLoops", [=](auto& b) { b.DamageBlock(kFileBlock1).nextOffset = block(b, kFileBlock0); },
       VFS_ERROR_V1_BLOCK_TAG, fileFailed},
      {"FileBlockLinksToItself", [=](auto& b) { b.DamageBlock(kFileBlock0).nextOffset = block(b, kFileBlock0); },
       VFS_ERROR_V1_BLOCK_TAG, fileFailed},
      {"FileChainPastTheEnd", [](auto& b) { b.DamageBlock(kFileBlock1).nextOffset = 0x7FFFFFF0; }, VFS_ERROR_READ,
       fileFailed},
      // Heads that would pass but for where they lie: in the header's unused bytes, and
      // after the FDT (a plain FDT's first entry even starts with the head value).
      {"FileChainIntoTheHeader", [](auto& b) { b.DamageBlock(kFileBlock1).nextOffset = 72; }, VFS_ERROR_V1_BLOCK_TAG,
       fileFailed, [](Bytes& bytes) { PutV1Head(bytes, 72); }},
      {"FileChainPastTheFdt",
       [](auto& b) {
         b.Build();
         b.DamageBlock(kFileBlock1).nextOffset = static_cast<uint32_t>(b.GetLayout().fileLength);
       },
       VFS_ERROR_V1_BLOCK_TAG, fileFailed, [](Bytes& bytes) { PutV1Head(bytes, bytes.size()); }},
      {"FileChainIntoTheFdt",
       [](auto& b) {
         b.Build();
         b.DamageBlock(kFileBlock1).nextOffset = b.GetLayout().fdtrootOffset + 4;
       },
       VFS_ERROR_V1_BLOCK_TAG, fileFailed},
      // \g.txt is retagged after \d\f.bin and finds its block taken.
      {"TwoFilesShareABlock", [=](auto& b) { b.DamageBlock(kOtherBlock).nextOffset = block(b, kFileBlock1); },
       VFS_ERROR_V1_BLOCK_TAG, "end failed: Upgrade file: \\g.txt failed."},
      {"FreeBlockTag", [](auto& b) { b.DamageBlock(kFree0).tag = VFS_V1_HEAD_VALUE; }, VFS_ERROR_V1_BLOCK_TAG,
       "end failed: Upgrade FBL failed."},
      {"FreeChainLoops", [=](auto& b) { b.DamageBlock(kFree0).nextOffset = block(b, kFree0); }, VFS_ERROR_V1_BLOCK_TAG,
       "end failed: Upgrade FBL failed."},
      {"FreeChainIntoAFile", [=](auto& b) { b.DamageBlock(kFree0).nextOffset = block(b, kOtherBlock); },
       VFS_ERROR_V1_BLOCK_TAG, "end failed: Upgrade FBL failed."},
      {"FreeChainPastTheEnd", [](auto& b) { b.Head().freeblockOffset = 0xFFFFFFF0; }, VFS_ERROR_READ,
       "end failed: Upgrade FBL failed."},
  };
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class UpgradeDamageTest : public UpgradeTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(UpgradeDamageTest, RefusesBeforeWritingAnything) {
  const DamageCase& param = GetParam();
  PackageV1Builder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\f.bin", Noise(5000, 3), {1, 1});
  builder.AddFile("\\g.txt", ToBytes("other"));
  builder.AddFreeBlock(1);
  builder.AddFreeBlock(1);
  param.damage(builder);
  Bytes before = builder.Build();
  if (param.patch) param.patch(before);
  CapturedOutput output;
  EXPECT_FALSE(Upgrade(before, param.wideNames, param.upgradeKey));
  EXPECT_EQ(m_error, param.error);
  EXPECT_EQ(m_after, before) << "the version-1 package must stay as it was";
  if (param.endMessage.empty()) {
    EXPECT_TRUE(m_progress.events.empty());
  } else {
    EXPECT_EQ(m_progress.events, (std::vector<std::string>{"begin", "0", param.endMessage}));
  }
  ASSERT_FALSE(output.Lines().empty());
  EXPECT_EQ(output.Lines().back(), "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 升级vfs文件" + m_path + "到2.0格式失败\n");
}

INSTANTIATE_TEST_SUITE_P(Table, UpgradeDamageTest, ::testing::ValuesIn(DamageTable()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// The check reads what the conversion reads first and writes nothing: it tells which
// name coding a package's names are in.
TEST_F(UpgradeTest, CheckTellsTheNameCodingWithoutWriting) {
  for (const bool wide : {false, true}) {
    SCOPED_TRACE(wide ? "wide names" : "narrow names");
    PackageV1Builder builder;
    builder.SetWideNames(wide);
    builder.AddDirectory("\\d");
    builder.AddFile("\\d\\f", ToBytes("content"));
    const Bytes before = builder.Build();
    WriteBytes(m_path, before);
    CapturedOutput quiet;
    EXPECT_TRUE(CheckVersion1Tables(m_path, wide, nullptr, 0));
    EXPECT_FALSE(CheckVersion1Tables(m_path, !wide, nullptr, 0));
    EXPECT_EQ(GetLastError(), VFS_ERROR_V1_PATH);
    EXPECT_EQ(ReadBytes(m_path), before);
  }
  PackageBuilder v2;
  WriteBytes(m_path, v2.Build());
  CapturedOutput quiet;
  EXPECT_FALSE(CheckVersion1Tables(m_path, false, nullptr, 0));
  EXPECT_EQ(GetLastError(), VFS_ERROR_UNSUPPORTED_VERSION);
}

// Refusals before any FDT is read; each names its reason once in the log.
TEST_F(UpgradeTest, RefusesWhatIsNotAVersion1Package) {
  PackageBuilder v2;
  v2.AddFile("\\a", ToBytes("a"));
  const Bytes v1 = PackageV1Builder().Build();
  Bytes badMagic = v1;
  badMagic[3] = '!';
  Bytes version1 = v1;
  version1[4] = 1;
  Bytes noSectorSize = v1;  // sector_size at offset 8
  std::fill(noSectorSize.begin() + 8, noSectorSize.begin() + 12, uint8_t{0});
  Bytes oddSectorSize = v1;
  oddSectorSize[8] = 0x10;  // 4096 + 16
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t error;
  };
  const Case cases[] = {
      {"version 2", v2.Build(), VFS_ERROR_UNSUPPORTED_VERSION},
      {"version field 1", version1, VFS_ERROR_UNSUPPORTED_VERSION},
      {"magic", badMagic, VFS_ERROR_BAD_MAGIC},
      {"sector size 0", noSectorSize, VFS_ERROR_BAD_MAGIC},
      {"sector size not a multiple of 512", oddSectorSize, VFS_ERROR_BAD_MAGIC},
      {"short header", Slice(v1, 0, 155), VFS_ERROR_READ},
      {"empty file", {}, VFS_ERROR_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedOutput output;
    EXPECT_FALSE(Upgrade(c.bytes));
    EXPECT_EQ(m_error, c.error);
    EXPECT_EQ(m_after, c.bytes);
    EXPECT_TRUE(m_progress.events.empty());
    EXPECT_EQ(output.Lines(), (std::vector<std::string>{
                                "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 读取源VFS的VFS_HEAD失败\n",
                                "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 升级vfs文件" + m_path + "到2.0格式失败\n"}));
  }
}

TEST_F(UpgradeTest, RefusesAPackageInsideAZipArchiveAndAMissingFile) {
  CapturedOutput output;
  const std::string zipped = m_dir.Path("data.zip") + ":pack.vfs";
  SetLastError(0);
  EXPECT_FALSE(UpgradeToVer2(zipped, false, nullptr, 0, &m_progress));
  EXPECT_EQ(GetLastError(), VFS_ERROR_ZIP_WRITE_MODE);
  EXPECT_EQ(output.Lines(),
            std::vector<std::string>{"[VFS][ERROR]VFileSysBase::UpgradeToVer2() 参数错误，源VFS包在ZIP文件中\n"});

  output.Clear();
  const std::string missing = m_dir.Path("missing.vfs");
  EXPECT_FALSE(UpgradeToVer2(missing, false, nullptr, 0, &m_progress));
  EXPECT_EQ(GetLastError(), VFS_ERROR_OPEN_FILE);
  EXPECT_EQ(output.Lines(), (std::vector<std::string>{
                              "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 打开文件失败" + missing + "\n",
                              "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 升级vfs文件" + missing + "到2.0格式失败\n"}));
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_TRUE(m_progress.events.empty());
}

TEST_F(UpgradeTest, FailsWithoutAUuidBeforeWriting) {
  PackageV1Builder builder;
  builder.AddFile("\\f", ToBytes("x"));
  const Bytes before = builder.Build();
  const port::RandomSource previous = port::SetRandomSource([](void*, size_t) { return false; });
  CapturedOutput output;
  const bool ok = Upgrade(before);
  port::SetRandomSource(previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(m_error, VFS_ERROR_CREATE_UUID);
  EXPECT_EQ(m_after, before);
  EXPECT_TRUE(m_progress.events.empty());
  ASSERT_EQ(output.Lines().size(), 2u);
  EXPECT_EQ(output.Lines()[0], "[VFS][ERROR]VFileSysBase::UpgradeToVer2() 创建.vfs文件失败。创建UUID失败\n");
}

// A write that fails once the header is being written leaves a package that is neither
// version 1 nor version 2 (no copy is made); each stage tells the receiver once.
TEST_F(UpgradeTest, WriteFailuresEndTheProgressOnce) {
  static int writesLeft;
  PackageV1Builder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\d\\f", Noise(5000, 4), {1, 1});
  builder.AddFreeBlock(1);
  const Bytes before = builder.Build();
  // Writes: header, four block heads (two of \d\f, one free), FDT, name table.
  struct Case {
    int failingWrite;
    std::vector<std::string> events;
    std::string log;
  };
  const Case cases[] = {
      {1, {"begin", "0", "end failed: Write VFS_HEAD to VFS file error."}, "写VFS_HEAD到文件" + m_path + "失败"},
      {2,
       {"begin", "0", "1", "33", "65", "end failed: Upgrade file: \\d\\f failed."},
       "升级文件数据块链及空闲数据链到2.0格式失败"},
      {4,
       {"begin", "0", "1", "33", "65", "97", "end failed: Upgrade FBL failed."},
       "升级文件数据块链及空闲数据链到2.0格式失败"},
      {5,
       {"begin", "0", "1", "33", "65", "97", "98", "end failed: Write FDT to VFS file error."},
       "写VFS_FDT到文件" + m_path + "失败"},
      {6,
       {"begin", "0", "1", "33", "65", "97", "98", "99", "end failed: Write name table to VFS file error."},
       "写NAME TABLE到文件" + m_path + "失败"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingWrite);
    writesLeft = c.failingWrite;
    port::CurrentFileCalls().write = [](port::File* file, const void* buffer, uint32_t size, uint32_t* written) {
      if (--writesLeft == 0) {
        *written = 0;
        return false;
      }
      return port::DefaultFileCalls().write(file, buffer, size, written);
    };
    m_progress.events.clear();
    CapturedOutput output;
    EXPECT_FALSE(Upgrade(before));
    port::CurrentFileCalls() = port::DefaultFileCalls();
    EXPECT_EQ(m_error, VFS_ERROR_WRITE);
    EXPECT_EQ(m_progress.events, c.events);
    ASSERT_EQ(output.Lines().size(), 2u);
    EXPECT_EQ(output.Lines()[0], "[VFS][ERROR]VFileSysBase::UpgradeToVer2() " + c.log + "\n");
  }
}

}  // namespace
}  // namespace kyrrel::testing
