// Self-checks of the test fixtures: the reference codecs against published answers, and
// built packages read back field by field from the bytes.
#include "package_builder.h"

#include <gtest/gtest.h>

#include <cstring>

#include "config.h"
#include "tools.h"
#include "vfs_format.h"

namespace kyrrel::testing {
namespace {

// Packed fields are read by value: a reference to one (as EXPECT_EQ takes) may be misaligned.
template <typename T>
T Value(T field) {
  return field;
}

// Reads width bytes at that offset as a little-endian number, so {0x34, 0x12} gives 0x1234. at()
// throws std::out_of_range past the end, so a package that came out too short fails its test with
// an exception.
uint64_t Le(const Bytes& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint64_t>(bytes.at(at + i)) << (8 * i);
  return value;
}

// The iterators aren't range-checked, so at + size must not exceed bytes.size().
Bytes Slice(const Bytes& bytes, size_t at, size_t size) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + size));
}

// Gives the same bytes on every run, so a test can call it again for the expected content. Samples
// of up to 48 bytes are the letter a throughout.
Bytes SampleContent(size_t size) {
  Bytes out(size);
  uint32_t state = 12345;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1103515245 + 12345;
    // Each 64-byte row is 48 copies of one letter and then 16 bytes of noise: offsets 0 to 47 are
    // 'a', 48 to 63 noise, and 64 starts the 'b' row. The letters come round again after 26 * 64 =
    // 1664 bytes.
    out[i] = static_cast<uint8_t>(i % 64 < 48 ? 'a' + (i / 64) % 26 : state >> 24);  // partly compressible
  }
  return out;
}

VFS_HEAD HeadOf(const Bytes& package) {
  VFS_HEAD head;
  // EXPECT_TRUE and not ASSERT_TRUE, because the ASSERT macros of gtest return without a value and
  // don't compile in a function that returns one.
  EXPECT_TRUE(DecodeHead(package.data(), package.size(), head));
  return head;
}

// The stored bytes of a file, gathered along its block chain from the file bytes.
Bytes ReadChain(const Bytes& package, uint64_t offset, size_t savedSize, uint32_t sectorSize) {
  Bytes out;
  // Ends at a zero link or once savedSize bytes are gathered. A chain that is too short gives a
  // short result, which the caller's comparison reports.
  while (offset != 0 && out.size() < savedSize) {
    DataBlockHead head;
    EXPECT_TRUE(DecodeBlockHead(package.data() + offset, package.size() - offset, head));
    EXPECT_TRUE(HasDataTag(head));
    // The last block need not be full, so chunk is capped at what is still missing; otherwise the
    // bytes behind the stored data would be compared too.
    const size_t chunk = std::min<size_t>(savedSize - out.size(), BlockPayloadCapacity(head.sectorCount, sectorSize));
    const Bytes part = Slice(package, offset + 16, chunk);
    out.insert(out.end(), part.begin(), part.end());
    offset = head.nextBlockOffset;
  }
  return out;
}

TEST(ReferenceCodecs, PublishedAnswers) {
  // FIPS-197 appendix C.3 (AES-256), plus the format's fill-count byte.
  std::string key;
  // The key starts with a zero byte, at which a string made from a plain literal would end, so it
  // is built byte by byte.
  for (int i = 0; i < 32; ++i) key.push_back(static_cast<char>(i));
  const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  // The 16 plain bytes fill one cipher block exactly, so the closing fill count is 0 and the
  // result has 17 bytes.
  const Bytes cipher = {0x8E, 0xA2, 0xB7, 0xCA, 0x51, 0x67, 0x45, 0xBF, 0xEA, 0xFC, 0x49,
                        0x90, 0x4B, 0x49, 0x60, 0x89, 0x00};
  EXPECT_EQ(AesEncrypt(key, plain), cipher);
  EXPECT_EQ(AesDecrypt(key, cipher), plain);

  EXPECT_EQ(Crc32(ToBytes("123456789")), 0xCBF43926u);
  const std::array<uint8_t, 16> md5abc = {0x90, 0x01, 0x50, 0x98, 0x3C, 0xD2, 0x4F, 0xB0,
                                          0xD6, 0x96, 0x3F, 0x7D, 0x28, 0xE1, 0x7F, 0x72};
  EXPECT_EQ(Md5("abc"), md5abc);
}

TEST(ReferenceCodecs, StoredFormsOfTheFormat) {
  // 45 is the size of a plain FDT entry. It needs 3 fill bytes to reach 48, and the count byte
  // makes 49.
  const Bytes entry(45, 0x5A);
  const Bytes aes = AesEncrypt("short key", entry);
  ASSERT_EQ(aes.size(), 49u);
  EXPECT_EQ(aes.back(), 3);
  EXPECT_EQ(AesDecrypt("short key", aes), entry);
  // The length 11 is given because the string would otherwise stop at the first of the two zeros.
  EXPECT_EQ(AesEncrypt("short key", entry), AesEncrypt(std::string("short key\0\0", 11), entry));  // zero-padded key
  // 48 bytes can't be whole 16-byte blocks plus a count byte, as that would leave 47, so
  // decryption has to return no value.
  EXPECT_FALSE(AesDecrypt("k", Bytes(48, 0)));

  const Bytes content = SampleContent(20000);
  const Bytes zlib = ZlibCompress(content);
  EXPECT_EQ(zlib[0], 0x78);  // RFC 1950 header
  EXPECT_EQ(ZlibDecompress(zlib, content.size()), content);

  for (bool x86 : {false, true}) {
    const Bytes lzma = Lzma86Compress(content, x86);
    EXPECT_EQ(lzma[0], x86 ? 1 : 0);
    // The properties byte is (pb * 5 + lp) * 9 + lc, here (2 * 5 + 0) * 9 + 3 = 93. It follows the
    // x86 flag in byte 0; the dictionary size is at 2 and the plain size at 6.
    EXPECT_EQ(lzma[1], 0x5D);                  // lc 3, lp 0, pb 2
    EXPECT_EQ(Le(lzma, 2, 4), 16u << 20);      // dictionary
    EXPECT_EQ(Le(lzma, 6, 8), content.size());
    EXPECT_EQ(Lzma86Decompress(lzma), content);
  }

  const char* alphabet = config::kCoderAlphabets[2];
  // Each byte becomes two letters, high half first: 0x1F picks letters 1 and 15, and 0xA0 picks 10
  // and 0.
  const Bytes narrow = CoderEncode({0x1F, 0xA0}, 2, false);
  EXPECT_EQ(narrow, (Bytes{uint8_t(alphabet[1]), uint8_t(alphabet[15]), uint8_t(alphabet[10]), uint8_t(alphabet[0])}));
  // The wide form puts a zero byte after each letter, so one input byte takes four.
  const Bytes wide = CoderEncode({0x1F}, 2, true);
  EXPECT_EQ(wide, (Bytes{uint8_t(alphabet[1]), 0, uint8_t(alphabet[15]), 0}));
}

TEST(PackageBuilder, FreshPackageIsJustAHeader) {
  auto builder = PackageBuilder::WithoutRoot();
  const Bytes package = builder.Build();
  ASSERT_EQ(package.size(), 156u);
  const VFS_HEAD head = HeadOf(package);
  EXPECT_TRUE(CheckHead(head));
  EXPECT_EQ(Value(head.version), 2u);
  // The three offsets lie beyond the end of this 156-byte file. That is valid while both tables
  // are empty, so a reader can't hold them against the file size without looking at the table
  // sizes first.
  EXPECT_EQ(Value(head.dataStartOffset), 4096u);
  EXPECT_EQ(Value(head.fdtOffset), 4096u);
  EXPECT_EQ(Value(head.nameTableOffset), 4096u);
  EXPECT_EQ(Value(head.fdtSize), 0u);
  EXPECT_EQ(Value(head.nameTableSize), 0u);
  EXPECT_EQ(Value(head.fblFirstBlockOffset), 0u);
  EXPECT_EQ(Value(head.dirtyFlag), 0u);
  const auto defaultKeyHash = Md5(std::string_view(DefaultKey(), kDefaultKeySize));
  EXPECT_EQ(0, std::memcmp(head.keyHash, defaultKeyHash.data(), 16));
}

TEST(PackageBuilder, FdtDecryptsToTheEntriesItWasGiven) {
  PackageBuilder builder;
  builder.SetKey("package key");
  const EntryId dir = builder.AddDirectory("\\b");
  // The deleted name takes index 2 in the name table but gets no record, so six names stand beside
  // five records and the files added later have indexes 3 to 5.
  builder.AddDeletedName("\\gone.txt");
  const EntryId plain = builder.AddFile("\\b\\plain.txt", SampleContent(100));
  const EntryId units = builder.AddFile("\\A.bin", SampleContent(10000), StoredForm::kZlibUnits, 4096);
  const EntryId empty = builder.AddEmptyFile("\\b\\empty.dat", StoredForm::kLzma);
  const Bytes package = builder.Build();
  const VFS_HEAD head = HeadOf(package);
  const Layout& layout = builder.GetLayout();

  // Five records: the root, which the builder adds by itself, the directory and three files.
  EXPECT_EQ(Value(head.fdtSize), fdtEntrySize * 5);
  EXPECT_EQ(Value(head.nameTableOffset), head.fdtOffset + head.fdtSize);
  EXPECT_EQ(package.size(), head.nameTableOffset + head.nameTableSize);
  const auto keyHash = Md5("package key");
  EXPECT_EQ(0, std::memcmp(head.keyHash, keyHash.data(), 16));

  std::vector<std::string> names;
  ASSERT_TRUE(ParseNameTable(package.data() + head.nameTableOffset, head.nameTableSize, names));
  EXPECT_EQ(names, (std::vector<std::string>{"\\", "\\b", "\\gone.txt", "\\b\\plain.txt", "\\A.bin", "\\b\\empty.dat"}));

  // nameIndex follows the order of adding while the rows follow the paths, so \A.bin comes second
  // but has index 4. The empty LZMA file keeps attribute 0x800 and filter 2 although nothing is
  // stored for it.
  struct Expected {
    EntryId id;
    uint32_t nameIndex, attributes, fileSize;
    uint8_t rwFilterID;
    uint32_t unitSize;
  };
  // Record order is path order: \, \A.bin, \b, \b\empty.dat, \b\plain.txt.
  const Expected expected[] = {
      {EntryId{0}, 0, 0x10, 0, 0, 0},      {units, 4, 0x800, 10000, 1, 4096}, {dir, 1, 0x10, 0, 0, 0},
      {empty, 5, 0x800, 0, 2, 0},          {plain, 3, 0x80, 100, 0, 0},
  };
  size_t at = head.fdtOffset;
  for (const auto& e : expected) {
    // recordOffsets is indexed by entry id, not by the place of the record in the FDT.
    EXPECT_EQ(layout.recordOffsets[e.id.index], at);
    ASSERT_EQ(Le(package, at, 2), 49u);
    // A record is a 2-byte cipher length, a 4-byte CRC and 49 cipher bytes, 55 in all.
    const auto decrypted = AesDecrypt("package key", Slice(package, at + 6, 49));
    ASSERT_TRUE(decrypted);
    ASSERT_EQ(decrypted->size(), 45u);
    // The CRC covers the 45 plain bytes, so it can be checked only after decryption.
    EXPECT_EQ(Le(package, at + 2, 4), Crc32(*decrypted));
    VFS_FDT_ENTRY entry;
    ASSERT_TRUE(DecodeFdtEntry(decrypted->data(), decrypted->size(), entry));
    EXPECT_EQ(Value(entry.nameIndex), e.nameIndex);
    EXPECT_EQ(Value(entry.attributes), e.attributes);
    EXPECT_EQ(Value(entry.fileSize), e.fileSize);
    EXPECT_EQ(Value(entry.rwFilterID), e.rwFilterID);
    EXPECT_EQ(Value(entry.compressedUnitSize), e.unitSize);
    EXPECT_EQ(Value(entry.savedSize), builder.StoredBytes(e.id).size());
    // An entry with nothing stored has first block offset 0, and FileBlock is asked only for
    // entries that have bytes.
    const uint64_t firstBlock = entry.savedSize == 0 ? 0 : builder.BlockOffset(builder.FileBlock(e.id));
    EXPECT_EQ(Value(entry.firstBlockOffset), firstBlock);
    at += fdtEntrySize;
  }
}

// One stored form to build; what is printed with a failed check, since the cases share one loop
// and the source line alone wouldn't tell them apart.
struct FormCase {
  const char* what;
  FileOptions options;
};

TEST(PackageBuilder, EveryStoredFormReadsBackAlongItsChain) {
  const Bytes content = SampleContent(10000);
  const FormCase cases[] = {
      {"plain", {StoredForm::kPlain, 0, false, {}}},
      {"plain with units", {StoredForm::kPlain, 4096, false, {}}},
      {"zlib", {StoredForm::kZlib, 0, false, {}}},
      {"zlib units", {StoredForm::kZlibUnits, 4096, false, {}}},
      {"lzma", {StoredForm::kLzma, 0, false, {}}},
      {"lzma x86", {StoredForm::kLzma, 0, true, {}}},
      {"lzma units", {StoredForm::kLzmaUnits, 4096, false, {1, 1, 30}}},
      {"lzma x86 units", {StoredForm::kLzmaUnits, 8192, true, {}}},
  };
  for (const auto& c : cases) {
    PackageBuilder builder;
    // With 512-byte sectors the block sizes {1, 1, 30} carry 496, 496 and 15344 payload bytes, so
    // the stored data has to be joined across block borders.
    builder.Head().sectorSize = 512;
    const EntryId file = builder.AddFile("\\f", content, c.options);
    const Bytes package = builder.Build();
    const Bytes& stored = builder.StoredBytes(file);
    const uint64_t first = builder.BlockOffset(builder.FileBlock(file));
    EXPECT_EQ(ReadChain(package, first, stored.size(), 512), stored) << c.what;

    const bool lzma = c.options.form == StoredForm::kLzma || c.options.form == StoredForm::kLzmaUnits;
    // The LZMA form carries its plain size in its own header, so only the zlib call needs
    // plainSize.
    auto decode = [&](const Bytes& piece, size_t plainSize) {
      return lzma ? Lzma86Decompress(piece) : ZlibDecompress(piece, plainSize);
    };
    // Tested before unitSize, because "plain with units" has a unit size but is stored without a
    // size table.
    if (c.options.form == StoredForm::kPlain) {
      EXPECT_EQ(stored, content) << c.what;
    } else if (c.options.unitSize == 0) {
      EXPECT_EQ(decode(stored, content.size()), content) << c.what;
    } else {
      const size_t unit = c.options.unitSize;
      // Rounds up: 10000 bytes make 3 units of 4096, or 2 units of 8192.
      const size_t count = (content.size() + unit - 1) / unit;
      // The stored bytes begin with one 4-byte size for each unit, so with 3 units the first coded
      // unit starts at 12.
      size_t at = 4 * count;
      for (size_t i = 0; i < count; ++i) {
        const size_t size = Le(stored, 4 * i, 4);
        const Bytes expected = Slice(content, i * unit, std::min(unit, content.size() - i * unit));
        // The last unit holds only 10000 - 2 * 4096 = 1808 bytes, yet decode is still given 4096.
        // For zlib that number is therefore an upper limit, and expected carries the true length.
        EXPECT_EQ(decode(Slice(stored, at, size), unit), expected) << c.what << " unit " << i;
        at += size;
      }
      // The units must use up the stored bytes exactly, with nothing left behind the last one.
      EXPECT_EQ(at, stored.size()) << c.what;
    }
  }
}

TEST(PackageBuilder, ChainsFreeBlocksAndPlacement) {
  PackageBuilder builder;
  builder.Head().sectorSize = 512;
  builder.Head().dataStartOffset = 156;
  const Bytes content = SampleContent(3000);
  // The blocks hold 496, 1008 and 2032 bytes, so the last one carries the remaining 1496 of the
  // 3000.
  const EntryId file = builder.AddFile("\\f", content, {StoredForm::kPlain, 0, false, {1, 2, 4}});
  const BlockId free1 = builder.AddFreeBlock(3);
  const BlockId free2 = builder.AddFreeBlock(1);
  // Block 0 of the file is left out on purpose; the checks below expect it after the blocks that
  // are listed.
  builder.SetBlockPlacement({free2, builder.FileBlock(file, 2), free1, builder.FileBlock(file, 1)});
  const Bytes package = builder.Build();
  const VFS_HEAD head = HeadOf(package);

  // Placed in the order asked, each at dataStartOffset + k sectors.
  EXPECT_EQ(builder.BlockOffset(free2), 156u);
  // Each offset adds the sectors placed before it: 1, then 1 + 4 = 5, 5 + 3 = 8 and 8 + 2 = 10.
  // The FDT follows block 0 at sector 11.
  EXPECT_EQ(builder.BlockOffset(builder.FileBlock(file, 2)), 156u + 512);
  EXPECT_EQ(builder.BlockOffset(free1), 156u + 5 * 512);
  EXPECT_EQ(builder.BlockOffset(builder.FileBlock(file, 1)), 156u + 8 * 512);
  EXPECT_EQ(builder.BlockOffset(builder.FileBlock(file, 0)), 156u + 10 * 512);
  EXPECT_EQ(Value(head.fdtOffset), 156u + 11 * 512);

  // The chain runs from sector 10 to 8 to 1, against the file order, so the content comes out
  // right only if the links are followed.
  EXPECT_EQ(ReadChain(package, builder.BlockOffset(builder.FileBlock(file)), content.size(), 512), content);
  // The free list in the order added: 3 sectors, then 1.
  ASSERT_EQ(Value(head.fblFirstBlockOffset), builder.BlockOffset(free1));
  DataBlockHead block;
  ASSERT_TRUE(DecodeBlockHead(package.data() + head.fblFirstBlockOffset, 16, block));
  EXPECT_EQ(Value(block.sectorCount), 3u);
  // free2 lies before free1 in the file but follows it in the list, so placement must not change
  // the links.
  ASSERT_EQ(Value(block.nextBlockOffset), builder.BlockOffset(free2));
  ASSERT_TRUE(DecodeBlockHead(package.data() + block.nextBlockOffset, 16, block));
  EXPECT_EQ(Value(block.sectorCount), 1u);
  EXPECT_EQ(Value(block.nextBlockOffset), 0u);
}

TEST(PackageBuilder, DamageHooksChangeOnlyWhatTheyName) {
  PackageBuilder builder;
  const EntryId a = builder.AddFile("\\a", SampleContent(5000), {StoredForm::kPlain, 0, false, {1, 1}});
  const EntryId b = builder.AddFile("\\b", SampleContent(10));
  builder.DamageRecord(a).wrongCrc = true;
  builder.DamageRecord(b).cipherSize = 0;
  // There are only three names, so index 99 points at none.
  builder.DamageRecord(EntryId{0}).nameIndex = 99;
  builder.DamageBlock(builder.FileBlock(a, 1)).tag = std::array<uint8_t, 4>{'d', 'a', 't', 'x'};
  builder.DamageBlock(builder.FileBlock(a, 0)).nextBlock = builder.FileBlock(a, 0);  // a loop
  builder.DamageBlock(builder.FileBlock(b)).nextPastEndOfFile = true;
  builder.DamageNameLength(1, 600);
  // Shortens the last record, that of \b in path order, which makes the FDT 3 * 55 - 5 = 160
  // bytes.
  builder.DamageFdt().cutTail = 5;
  const Bytes package = builder.Build();
  const VFS_HEAD head = HeadOf(package);
  const Layout& layout = builder.GetLayout();

  EXPECT_EQ(Value(head.fdtSize), 3 * fdtEntrySize - 5);
  const size_t atA = layout.recordOffsets[a.index];
  // The record must still decrypt with the default key, so that its stored CRC is the only thing
  // wrong with it.
  EXPECT_NE(Le(package, atA + 2, 4), Crc32(*AesDecrypt(DefaultKey(), Slice(package, atA + 6, 49))));
  EXPECT_EQ(Le(package, layout.recordOffsets[b.index], 2), 0u);
  // The name index lies inside the cipher bytes, so the changed value shows only after decryption.
  const auto root = AesDecrypt(DefaultKey(), Slice(package, layout.recordOffsets[0] + 6, 49));
  EXPECT_EQ(Le(*root, 0, 4), 99u);
  EXPECT_EQ(Le(package, head.nameTableOffset + 3, 2), 600u);  // record 1 follows the 3-byte root record

  const uint64_t first = builder.BlockOffset(builder.FileBlock(a, 0));
  // The link to the next block is at byte 8 of the block head; here it holds the block's own
  // offset.
  EXPECT_EQ(Le(package, first + 8, 8), first);
  EXPECT_EQ(Slice(package, builder.BlockOffset(builder.FileBlock(a, 1)), 4), ToBytes("datx"));
  EXPECT_EQ(Le(package, builder.BlockOffset(builder.FileBlock(b)) + 8, 8), package.size() + 4096);

  // A length of 100 cuts into the 156-byte header itself. The same builder is built a second time,
  // now with the new length.
  builder.SetFileLength(100);
  EXPECT_EQ(builder.Build().size(), 100u);
}

TEST(PackageBuilder, BackupHoldsHeaderTablesAndFreeList) {
  PackageBuilder builder;
  builder.AddFile("\\a", SampleContent(100));
  const BlockId free = builder.AddFreeBlock(2);
  const Bytes package = builder.Build();
  const VFS_HEAD head = HeadOf(package);
  for (bool complete : {true, false}) {
    const Bytes backup = builder.BuildBackup(complete);
    // The header, the FDT and the name table are followed by 12 bytes for the single free block.
    ASSERT_EQ(backup.size(), 156 + head.fdtSize + head.nameTableSize + 12u);
    // Byte 89 is the dirty flag: 0 marks a complete backup and 1 an incomplete one.
    EXPECT_EQ(backup[89], complete ? 0 : 1);
    Bytes headCopy = Slice(backup, 0, 156);
    // Puts the package's own flag back, so the comparison shows that no other header byte differs.
    headCopy[89] = package[89];
    EXPECT_EQ(headCopy, Slice(package, 0, 156));
    // One slice covers both tables because the name table starts where the FDT ends. In the backup
    // they follow the header directly, while the copied header still holds the offsets they have
    // in the package.
    EXPECT_EQ(Slice(backup, 156, head.fdtSize + head.nameTableSize),
              Slice(package, head.fdtOffset, head.fdtSize + head.nameTableSize));
    VFS_DATA_BLOCK_INFO info;
    ASSERT_TRUE(DecodeBlockInfo(backup.data() + backup.size() - 12, 12, info));
    EXPECT_EQ(Value(info.offset), builder.BlockOffset(free));
    EXPECT_EQ(Value(info.sectorCount), 2u);
  }
}

// ---- Version 1 -----------------------------------------------------------------------

// The plain bytes of the entries of a version-1 FDT built with a plain coding.
std::vector<Bytes> PlainV1Entries(const Bytes& package, uint32_t fdtroot) {
  std::vector<Bytes> entries;
  const uint32_t count = static_cast<uint32_t>(Le(package, fdtroot, 4));
  size_t at = fdtroot + 4;
  for (uint32_t i = 0; i < count; ++i) {
    // An entry is 8 bytes, the name and a 52-byte trailer, with the name length at byte 4: "f.txt"
    // gives 60 + 5 = 65. Coded entries are framed differently and can't be walked this way.
    const size_t size = 60 + Le(package, at + 4, 4);
    entries.push_back(Slice(package, at, size));
    at += size;
  }
  return entries;
}

TEST(PackageV1Builder, PlainFdtLinksParentsByLogicalOffset) {
  PackageV1Builder builder;
  builder.Head().compressType = 0;
  const Bytes content = SampleContent(3000);
  builder.AddDirectory("\\d");
  const EntryId file = builder.AddFile("\\d\\f.txt", content);
  builder.AddFile("\\lost\\x", SampleContent(5));
  const BlockId free = builder.AddFreeBlock(2);
  const Bytes package = builder.Build();
  const LayoutV1& layout = builder.GetLayout();

  VFS_HEAD_V1 head;
  ASSERT_TRUE(DecodeHeadV1(package.data(), package.size(), head));
  EXPECT_TRUE(CheckHeadV1(head));
  EXPECT_EQ(Value(head.fdt_rwfilter_id), 0u);
  EXPECT_EQ(Value(head.fdtroot_offset), layout.fdtrootOffset);
  EXPECT_EQ(Value(head.freeblock_offset), layout.blockOffsets[free.index]);
  EXPECT_EQ(Value(head.free_sector_count), 2u);
  EXPECT_EQ(layout.blockOffsets[0], 156u);

  const std::vector<Bytes> entries = PlainV1Entries(package, head.fdtroot_offset);
  ASSERT_EQ(entries.size(), 3u);
  std::vector<V1EntryView> views(3);
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(ParseV1Entry(entries[i].data(), entries[i].size(), views[i]));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(views[1].name), views[1].nameLength), "f.txt");
  EXPECT_EQ(Value(views[0].trailer.flags), VFS_V1_DIRECTORY_FLAG);
  // A parent offset of 0 stands for the root.
  EXPECT_EQ(Value(views[0].trailer.parentOffset), 0u);
  EXPECT_EQ(layout.logicalOffsets[0], head.fdtroot_offset + 4);
  // The second entry starts after the first, which takes 60 bytes plus one for the name "d". The
  // first follows the 4-byte entry count.
  EXPECT_EQ(layout.logicalOffsets[1], head.fdtroot_offset + 4 + 60 + 1);
  EXPECT_EQ(Value(views[1].trailer.parentOffset), layout.logicalOffsets[0]);
  EXPECT_NE(Value(views[2].trailer.parentOffset), 0u);  // "\lost" was never added
  // A missing parent must not look like the root or like an entry that exists, or the file would
  // turn up in the wrong directory.
  for (uint32_t offset : layout.logicalOffsets) EXPECT_NE(Value(views[2].trailer.parentOffset), offset);

  // The file's block: head value tag, 32-bit next, zlib data.
  DataBlockHeadV1 block;
  ASSERT_TRUE(DecodeBlockHeadV1(package.data() + views[1].trailer.firstBlockOffset, 16, block));
  EXPECT_EQ(Value(block.tag), VFS_V1_HEAD_VALUE);
  EXPECT_EQ(Value(block.nextBlockOffset), 0u);
  const Bytes stored = Slice(package, views[1].trailer.firstBlockOffset + 16, views[1].trailer.savedSize);
  EXPECT_EQ(stored, builder.StoredBytes(file));
  EXPECT_EQ(ZlibDecompress(stored, content.size()), content);
  ASSERT_TRUE(DecodeBlockHeadV1(package.data() + head.freeblock_offset, 16, block));
  EXPECT_EQ(Value(block.tag), VFS_V1_FREE_VALUE);
}

TEST(PackageV1Builder, CodedFdtsDecodeToThePlainEntries) {
  // Builds the same small package for each coding, so that only the way the FDT is stored should
  // differ.
  auto build = [](V1FdtCoding coding, bool wideNames) {
    PackageV1Builder builder;
    builder.SetFdtCoding(coding);
    builder.SetKey("v1 key");
    builder.SetWideNames(wideNames);
    builder.Head().coderSeedId = 3;
    builder.Head().legacyCodec = 2;  // LZMA whatever compress_type says
    builder.AddDirectory("\\d");
    builder.AddFile("\\d\\f", SampleContent(500));
    // Build has its own statement because the arguments of make_pair are evaluated in no fixed
    // order, and the layout has to be read after the build.
    Bytes package = builder.Build();
    return std::make_pair(package, builder.GetLayout().fdtrootOffset);
  };
  for (bool wideNames : {false, true}) {
    const auto [plainPackage, plainRoot] = build(V1FdtCoding::kPlain, wideNames);
    const std::vector<Bytes> plainEntries = PlainV1Entries(plainPackage, plainRoot);
    EXPECT_EQ(Le(plainEntries[1], 4, 4), wideNames ? 2u : 1u);  // L counts bytes

    // Index 3 has to match the coderSeedId set in build, or the letters would be looked up in
    // another alphabet.
    const char* alphabet = config::kCoderAlphabets[3];
    for (V1FdtCoding coding : {V1FdtCoding::kAes, V1FdtCoding::kCoderNarrow, V1FdtCoding::kCoderWide}) {
      const auto [package, root] = build(coding, wideNames);
      // Both coder forms give 1 here, so the header doesn't tell narrow from wide; the entry bytes
      // do.
      EXPECT_EQ(package[67], coding == V1FdtCoding::kAes ? 2 : 1);
      ASSERT_EQ(Le(package, root, 4), 2u);
      size_t at = root + 4;
      for (const Bytes& plain : plainEntries) {
        // A coded entry starts with its stored size and its plain size, 4 bytes each, so the next
        // one is 8 + storedSize further on.
        const size_t storedSize = Le(package, at, 4);
        EXPECT_EQ(Le(package, at + 4, 4), plain.size());
        const Bytes coded = Slice(package, at + 8, storedSize);
        Bytes decoded;
        if (coding == V1FdtCoding::kAes) {
          // A failed decryption becomes an empty entry and shows up as a mismatch below.
          decoded = AesDecrypt("v1 key", coded).value_or(Bytes{});
        } else {
          const size_t step = coding == V1FdtCoding::kCoderWide ? 2 : 1;
          EXPECT_EQ(coded[1] == 0, coding == V1FdtCoding::kCoderWide);  // how a reader tells them apart
          // Two letters make a byte, so i moves by 2 bytes in the narrow form and by 4 in the wide
          // one. Letters 1 and 15 give 1 << 4 | 15 = 0x1F.
          for (size_t i = 0; i + step < coded.size(); i += 2 * step) {
            const auto high = std::strchr(alphabet, coded[i]) - alphabet;
            const auto low = std::strchr(alphabet, coded[i + step]) - alphabet;
            decoded.push_back(static_cast<uint8_t>(high << 4 | low));
          }
        }
        // The entries include the parent and first block offsets, so these have to be the same
        // whatever the coding.
        EXPECT_EQ(decoded, plain);
        at += 8 + storedSize;
      }
    }
    // legacy_codec 2: every file's data is LZMA-86.
    const std::vector<Bytes> entries = PlainV1Entries(plainPackage, plainRoot);
    // The first block offset is at byte 12 of the 52-byte trailer that ends the entry.
    const uint32_t firstBlock = static_cast<uint32_t>(Le(entries[1], entries[1].size() - 52 + 12, 4));
    // Skips the 16-byte block head and the x86 flag to reach the LZMA properties byte.
    EXPECT_EQ(plainPackage[firstBlock + 16 + 1], 0x5D);
  }
}

TEST(PackageV1Builder, EmptyAndMissingFdts) {
  PackageV1Builder empty;
  const Bytes withEmptyFdt = empty.Build();
  // An empty FDT is still written as a 4-byte count of 0, hence 156 + 4. Without an FDT the file
  // ends at the header and its offset field at byte 24 is 0.
  EXPECT_EQ(withEmptyFdt.size(), 160u);
  EXPECT_EQ(Le(withEmptyFdt, 24, 4), 156u);
  EXPECT_EQ(Le(withEmptyFdt, 156, 4), 0u);

  PackageV1Builder none;
  none.SetNoFdt();
  const Bytes withoutFdt = none.Build();
  EXPECT_EQ(withoutFdt.size(), 156u);
  EXPECT_EQ(Le(withoutFdt, 24, 4), 0u);
}

}  // namespace
}  // namespace kyrrel::testing
