/*
 * Holds the binary package format to hand-written byte strings, so a changed field offset, width
 * or byte order shows up as a failing comparison. The fixed records are decoded from literal
 * bytes, checked field by field, and in most cases encoded again and compared with the input.
 * Small builders then produce name tables, FDT records and version-1 entries whose length fields
 * can disagree with the bytes that follow, to pin down what the parsers and writers refuse.
 * Failures are reported through the last-error value, so it is reset to 0 before a call whose
 * error code is checked. The remaining tests cover sector arithmetic and backup naming and
 * offsets.
 */
#include "vfs_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vfs_def.h"

namespace kyrrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Packed fields are read by value: a reference to one (as EXPECT_EQ takes) may be misaligned.
template <typename T>
T Value(T field) {
  return field;
}

// "76 66 73 20" -> bytes; spaces and line breaks are ignored.
Bytes Hex(std::string_view text) {
  Bytes out;
  // Holds the first digit of a pair, or -1 when no digit is waiting. For "6E", high becomes 6,
  // then 14 completes the pair as 6 << 4 | 14 = 0x6E. A lone digit at the end is dropped without
  // any error, so write literals in full pairs.
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The round brackets pick the count-and-value constructor. Braces would prefer the
// initializer-list constructor and treat both arguments as elements.
Bytes Repeat(uint8_t value, size_t count) { return Bytes(count, value); }

// Copies bytes one past an aligned start, so every multi-byte field is misaligned.
struct Misaligned {
  // The extra byte shifts the copy by one, so a field at offset 8 sits 9 bytes past the aligned
  // start of the vector's memory.
  explicit Misaligned(const Bytes& bytes) : storage(bytes.size() + 1) {
    std::memcpy(storage.data() + 1, bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return storage.data() + 1; }
  // Owns the bytes that data() points into, so the object must outlive any pointer taken from it.
  Bytes storage;
};

// A header with a distinct value in every field, byte by byte from the layout table.
const Bytes kHeadBytes = Concat({
    Hex("76 66 73 20"),              // 0   magic "vfs "
    Hex("02 00 00 00"),              // 4   version 2
    Hex("00 10 00 00"),              // 8   sectorSize 4096
    Hex("34 12 00 00"),              // 12  headFlags 0x1234
    Hex("00 10 00 00 00 00 00 00"),  // 16  dataStartOffset 4096
    Hex("00 20 00 00 00 00 00 00"),  // 24  fblFirstBlockOffset 8192
    Hex("00 30 00 00 01 00 00 00"),  // 32  fdtOffset 0x100003000
    Hex("6E 00 00 00"),              // 40  fdtSize 110
    Hex("6E 30 00 00 01 00 00 00"),  // 44  nameTableOffset 0x10000306E
    Hex("0A 00 00 00"),              // 52  nameTableSize 10
    Hex("02"),                       // 56  defaultRWFilterID 2
    Hex("A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF"),  // 57 keyHash
    Hex("B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF"),  // 73 uuid
    Hex("01"),                       // 89  dirtyFlag
    Repeat(0, 65), Hex("EE"),        // 90  reserved (last byte marked)
});

// The literal adds up to 156 bytes: the fields fill offsets 0 to 89 and the 66 reserved bytes run
// from 90 to 155. Distinct values matter here, because two swapped fields of the same width would
// otherwise go unnoticed.
TEST(VfsFormat, HeadMatchesTheLayoutTable) {
  // Stops the test on a size mismatch, since the offsets noted beside the literal would then no
  // longer describe the record.
  ASSERT_EQ(kHeadBytes.size(), VFS_HEAD_SIZE);
  Misaligned input(kHeadBytes);
  VFS_HEAD head;
  ASSERT_TRUE(DecodeHead(input.data(), kHeadBytes.size(), head));
  EXPECT_TRUE(HasMagic(head.magic));
  EXPECT_EQ(Value(head.version), 2u);
  EXPECT_EQ(Value(head.sectorSize), 4096u);
  EXPECT_EQ(Value(head.headFlags), 0x1234u);
  EXPECT_EQ(Value(head.dataStartOffset), 4096u);
  EXPECT_EQ(Value(head.fblFirstBlockOffset), 8192u);
  // The value needs more than 32 bits: a reader that took only the low four bytes would return
  // 0x3000. The name table offset below is this offset plus fdtSize, 0x100003000 + 110 =
  // 0x10000306E.
  EXPECT_EQ(Value(head.fdtOffset), 0x100003000u);
  EXPECT_EQ(Value(head.fdtSize), 110u);
  EXPECT_EQ(Value(head.nameTableOffset), 0x10000306Eu);
  EXPECT_EQ(Value(head.nameTableSize), 10u);
  EXPECT_EQ(Value(head.defaultRWFilterID), 2u);
  EXPECT_EQ(Value(head.keyHash[0]), 0xA0);
  EXPECT_EQ(Value(head.keyHash[15]), 0xAF);
  EXPECT_EQ(Value(head.uuid[0]), 0xB0);
  EXPECT_EQ(Value(head.uuid[15]), 0xBF);
  EXPECT_EQ(Value(head.dirtyFlag), 1u);
  // Index 65 is byte 90 + 65 = 155, the last one of the head. Its marker shows that reserved bytes
  // are read, and the comparison below that they are written back unchanged.
  EXPECT_EQ(Value(head.reserved[65]), 0xEE);

  uint8_t out[VFS_HEAD_SIZE];
  EncodeHead(head, out);
  EXPECT_EQ(Bytes(out, out + VFS_HEAD_SIZE), kHeadBytes);
}

// The fields occupy bytes 0 to 27 and 66 to 68 of a record that has the same size as the newer
// head. The gaps hold 0x55 so that a field read from a wrong offset gives a visibly wrong value.
TEST(VfsFormat, HeadV1ReadsOnlyItsFields) {
  Bytes bytes = Concat({
      Hex("76 66 73 20"),  // 0  magic
      Hex("00 00 00 00"),  // 4  version 0
      Hex("00 02 00 00"),  // 8  sector_size 512
      Hex("02 00 00 00"),  // 12 legacy_codec 2
      Hex("07 00 00 00"),  // 16 free_sector_count 7
      Hex("9C 00 00 00"),  // 20 freeblock_offset 156
      Hex("9C 10 00 00"),  // 24 fdtroot_offset 0x109C
      Repeat(0x55, 38),    // 28 not read
      Hex("01 02 04"),     // 66 compress_type, fdt_rwfilter_id, coder_seed_id
      Repeat(0x55, 87),    // 69 not read
  });
  ASSERT_EQ(bytes.size(), VFS_HEAD_SIZE);
  Misaligned input(bytes);
  VFS_HEAD_V1 head;
  ASSERT_TRUE(DecodeHeadV1(input.data(), bytes.size(), head));
  EXPECT_EQ(Value(head.version), 0u);
  EXPECT_EQ(Value(head.sector_size), 512u);
  EXPECT_EQ(Value(head.legacy_codec), 2u);
  EXPECT_EQ(Value(head.free_sector_count), 7u);
  EXPECT_EQ(Value(head.freeblock_offset), 156u);
  EXPECT_EQ(Value(head.fdtroot_offset), 0x109Cu);
  EXPECT_EQ(Value(head.compress_type), 1u);
  EXPECT_EQ(Value(head.fdt_rwfilter_id), 2u);
  EXPECT_EQ(Value(head.coder_seed_id), 4u);
  EXPECT_TRUE(CheckHeadV1(head));

  uint8_t out[VFS_HEAD_SIZE];
  // Unlike the newer head, this one doesn't survive a round trip unchanged: the encoder has to
  // produce zeros for bytes 28 to 65 and 69 to 155. The expected bytes are therefore edited before
  // comparing, which doesn't touch the copy held by input.
  EncodeHeadV1(head, out);
  std::fill(bytes.begin() + 28, bytes.begin() + 66, 0);  // unread bytes are written as zero
  std::fill(bytes.begin() + 69, bytes.end(), 0);
  EXPECT_EQ(Bytes(out, out + VFS_HEAD_SIZE), bytes);
}

// The one-byte rwFilterID at 24 pushes compressedUnitSize to offset 25, where a struct with
// natural padding would put it at 28. The fields end at 29, and 16 reserved bytes bring the entry
// to 45.
TEST(VfsFormat, FdtEntryHasItsUnitSizeAtAnOddOffset) {
  const Bytes bytes = Concat({
      Hex("07 00 00 00"),              // 0  nameIndex 7
      Hex("10 27 00 00"),              // 4  fileSize 10000
      Hex("54 0B 00 00"),              // 8  savedSize 2900
      Hex("00 08 00 00"),              // 12 attributes 0x800
      Hex("00 10 00 00 02 00 00 00"),  // 16 firstBlockOffset 0x200001000
      Hex("01"),                       // 24 rwFilterID 1
      Hex("00 10 00 00"),              // 25 compressedUnitSize 4096
      Repeat(0, 16),                   // 29 reserved
  });
  ASSERT_EQ(bytes.size(), VFS_FDT_ENTRY_SIZE);
  Misaligned input(bytes);
  VFS_FDT_ENTRY entry;
  ASSERT_TRUE(DecodeFdtEntry(input.data(), bytes.size(), entry));
  EXPECT_EQ(Value(entry.nameIndex), 7u);
  EXPECT_EQ(Value(entry.fileSize), 10000u);
  EXPECT_EQ(Value(entry.savedSize), 2900u);
  EXPECT_EQ(Value(entry.attributes), 0x800u);
  EXPECT_EQ(Value(entry.firstBlockOffset), 0x200001000u);
  EXPECT_EQ(Value(entry.rwFilterID), 1u);
  EXPECT_EQ(Value(entry.compressedUnitSize), 4096u);
  uint8_t out[VFS_FDT_ENTRY_SIZE];
  EncodeFdtEntry(entry, out);
  EXPECT_EQ(Bytes(out, out + VFS_FDT_ENTRY_SIZE), bytes);

  // A reader takes the fields from the first 29 bytes only.
  Bytes noisyTail = bytes;
  // If the decoder copied past the length it was given, reserved[0] would come back as 0xFF. The
  // check for 0 shows that the missing tail is zero-filled instead.
  std::fill(noisyTail.begin() + 29, noisyTail.end(), 0xFF);
  VFS_FDT_ENTRY fromNoisy;
  ASSERT_TRUE(DecodeFdtEntry(noisyTail.data(), 29, fromNoisy));
  EXPECT_EQ(Value(fromNoisy.compressedUnitSize), 4096u);
  EXPECT_EQ(Value(fromNoisy.reserved[0]), 0u);

  SetLastError(0);
  // With 28 bytes the last byte of compressedUnitSize is missing, so 29 is the smallest length
  // accepted.
  EXPECT_FALSE(DecodeFdtEntry(bytes.data(), 28, entry));
  EXPECT_EQ(GetLastError(), VFS_ERROR_BAD_FDT_RECORD_SIZE);
}

TEST(VfsFormat, BlockRecordsMatchTheLayoutTables) {
  const Bytes headBytes = Hex("64 61 74 61  03 00 00 00  00 20 00 00 01 00 00 00");
  Misaligned input(headBytes);
  DataBlockHead head;
  ASSERT_TRUE(DecodeBlockHead(input.data(), headBytes.size(), head));
  EXPECT_TRUE(HasDataTag(head));
  EXPECT_EQ(Value(head.sectorCount), 3u);
  EXPECT_EQ(Value(head.nextBlockOffset), 0x100002000u);
  uint8_t out[VFS_DATA_BLOCK_HEAD_SIZE];
  EncodeBlockHead(head, out);
  EXPECT_EQ(Bytes(out, out + sizeof(out)), headBytes);

  // A version-1 head: tag values written as integers appear reversed in the file.
  const Bytes v1Bytes = Hex("64 61 65 68  02 00 00 00  00 22 00 00  00 00 00 00");
  DataBlockHeadV1 v1;
  ASSERT_TRUE(DecodeBlockHeadV1(v1Bytes.data(), v1Bytes.size(), v1));
  EXPECT_EQ(Value(v1.tag), VFS_V1_HEAD_VALUE);
  EXPECT_EQ(Value(v1.sectorCount), 2u);
  EXPECT_EQ(Value(v1.nextBlockOffset), 0x2200u);
  // Version 1 keeps a 32-bit next offset in bytes 8 to 11, and bytes 12 to 15 are exposed
  // separately as highHalf. The newer head reads the same eight bytes as one 64-bit offset.
  EXPECT_EQ(Value(v1.highHalf), 0u);
  const Bytes freeTag = Hex("65 65 72 66");
  const Bytes tailTag = Hex("6C 69 61 74");
  uint32_t value;
  // Copies the bytes in the host's own order, so this comparison expects a little-endian machine:
  // 65 65 72 66 becomes 0x66726565.
  std::memcpy(&value, freeTag.data(), 4);
  EXPECT_EQ(value, VFS_V1_FREE_VALUE);
  std::memcpy(&value, tailTag.data(), 4);
  EXPECT_EQ(value, VFS_V1_TAIL_VALUE);

  const Bytes infoBytes = Hex("00 30 00 00 00 00 00 00  0A 00 00 00");
  VFS_DATA_BLOCK_INFO info;
  ASSERT_TRUE(DecodeBlockInfo(infoBytes.data(), infoBytes.size(), info));
  EXPECT_EQ(Value(info.offset), 0x3000u);
  EXPECT_EQ(Value(info.sectorCount), 10u);
  std::vector<VFS_DATA_BLOCK_INFO> list;
  // The second offset, 0x1000, is lower than the first, 0x3000. The checks below thus also show
  // that the list keeps its stored order and isn't sorted by offset.
  const Bytes twoInfos = Concat({infoBytes, Hex("00 10 00 00 00 00 00 00  01 00 00 00")});
  ASSERT_TRUE(DecodeBlockInfoList(twoInfos.data(), twoInfos.size(), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Value(list[1].offset), 0x1000u);
  Bytes encoded;
  AppendBlockInfoList(list, encoded);
  EXPECT_EQ(encoded, twoInfos);
}

// The 28 unused bytes hold 0x33 and must come back unchanged from the encoder, whereas the
// version-1 head writes its unread bytes as zero. The tail value at 48 closes the 52-byte record.
TEST(VfsFormat, V1TrailerMatchesTheLayoutTable) {
  const Bytes bytes = Concat({
      Hex("00 01 00 00"),  // 0  file size 256
      Hex("80 00 00 00"),  // 4  stored size 128
      Hex("02 00 00 00"),  // 8  flags: directory
      Hex("9C 00 00 00"),  // 12 first block 156
      Hex("A0 10 00 00"),  // 16 parent offset 0x10A0
      Repeat(0x33, 28),    // 20 not used
      Hex("6C 69 61 74"),  // 48 the tail value
  });
  VFS_FDT_TRAILER_V1 trailer;
  ASSERT_TRUE(DecodeFdtTrailerV1(bytes.data(), bytes.size(), trailer));
  EXPECT_EQ(Value(trailer.fileSize), 256u);
  EXPECT_EQ(Value(trailer.savedSize), 128u);
  EXPECT_EQ(Value(trailer.flags), VFS_V1_DIRECTORY_FLAG);
  EXPECT_EQ(Value(trailer.firstBlockOffset), 156u);
  EXPECT_EQ(Value(trailer.parentOffset), 0x10A0u);
  EXPECT_EQ(Value(trailer.tailTag), VFS_V1_TAIL_VALUE);
  uint8_t out[VFS_V1_FDT_TRAILER_SIZE];
  EncodeFdtTrailerV1(trailer, out);
  EXPECT_EQ(Bytes(out, out + sizeof(out)), bytes);
}

TEST(VfsFormat, FixedRecordsRefuseShortInput) {
  // The buffer is larger than any length passed below, so only the size argument is short. Each
  // fixed record gets one byte less than it needs, such as 155 of 156 or 11 of 12. The list gets
  // 13, one whole 12-byte record and a stray byte.
  const Bytes bytes(VFS_HEAD_SIZE, 0);
  VFS_HEAD head;
  VFS_HEAD_V1 headV1;
  DataBlockHead block;
  DataBlockHeadV1 blockV1;
  VFS_DATA_BLOCK_INFO info;
  VFS_FDT_TRAILER_V1 trailer;
  std::vector<VFS_DATA_BLOCK_INFO> list;
  const std::pair<const char*, bool> results[] = {
      {"head", DecodeHead(bytes.data(), 155, head)},
      {"head v1", DecodeHeadV1(bytes.data(), 155, headV1)},
      {"block head", DecodeBlockHead(bytes.data(), 15, block)},
      {"block head v1", DecodeBlockHeadV1(bytes.data(), 15, blockV1)},
      {"block info", DecodeBlockInfo(bytes.data(), 11, info)},
      {"trailer v1", DecodeFdtTrailerV1(bytes.data(), 51, trailer)},
      {"cut-off free list", DecodeBlockInfoList(bytes.data(), 13, list)},
  };
  for (const auto& [what, ok] : results) EXPECT_FALSE(ok) << what;
  // The calls above ran while the array was being built and may have left an error code, so it is
  // cleared before the zero-length case.
  SetLastError(0);
  EXPECT_FALSE(DecodeHead(bytes.data(), 0, head));
  EXPECT_EQ(GetLastError(), VFS_ERROR_READ);
}

// Each head goes through both checks, which shows that no version in the table is accepted by
// both. A wrong magic is reported ahead of a wrong version: "VFS " with version 2 gives the magic
// error even from the version-1 check, which doesn't support version 2.
TEST(VfsFormat, HeaderChecks) {
  struct Case {
    const char* magic;
    uint32_t version;
    uint32_t v2Error;  // 0 = accepted as version 2
    uint32_t v1Error;  // 0 = accepted as version 1
  };
  const Case cases[] = {
      {"vfs ", 2, 0, VFS_ERROR_UNSUPPORTED_VERSION},
      {"vfs ", 3, 0, VFS_ERROR_UNSUPPORTED_VERSION},
      {"vfs ", 0, VFS_ERROR_UNSUPPORTED_VERSION, 0},
      {"vfs ", 1, VFS_ERROR_UNSUPPORTED_VERSION, VFS_ERROR_UNSUPPORTED_VERSION},  // neither
      {"VFS ", 2, VFS_ERROR_BAD_MAGIC, VFS_ERROR_BAD_MAGIC},
      {"vfs\0", 0, VFS_ERROR_BAD_MAGIC, VFS_ERROR_BAD_MAGIC},
  };
  for (const auto& c : cases) {
    VFS_HEAD head;
    // Copies exactly four bytes, so the embedded zero in "vfs\0" reaches the field. A string copy
    // would depend on where the terminator falls.
    std::memcpy(head.magic, c.magic, 4);
    head.version = c.version;
    VFS_HEAD_V1 headV1;
    std::memcpy(headV1.magic, c.magic, 4);
    headV1.version = c.version;
    // An accepted head must leave the error at 0, so a value left by the previous check would make
    // the comparison fail.
    SetLastError(0);
    EXPECT_EQ(CheckHead(head), c.v2Error == 0) << c.version;
    EXPECT_EQ(GetLastError(), c.v2Error) << c.version;
    SetLastError(0);
    EXPECT_EQ(CheckHeadV1(headV1), c.v1Error == 0) << c.version;
    EXPECT_EQ(GetLastError(), c.v1Error) << c.version;
  }
}

// Each block starts with a 16-byte head that counts against its sectors. One 4096-byte sector
// therefore holds 4080 payload bytes, and 4081 + 16 = 4097 needs a second. An empty payload still
// takes one sector for the head.
TEST(VfsFormat, SectorAndUnitArithmetic) {
  EXPECT_EQ(SectorsForPayload(4080, 4096), 1u);
  EXPECT_EQ(SectorsForPayload(4081, 4096), 2u);
  EXPECT_EQ(SectorsForPayload(10000, 4096), 3u);
  EXPECT_EQ(SectorsForPayload(0, 512), 1u);
  // The sum exceeds 32 bits: the right answer is 8388609 sectors, while a wrapped sum would be 526
  // and give 1.
  EXPECT_EQ(SectorsForPayload(0xFFFFFFFFull, 512), (0xFFFFFFFFull + 16 + 511) / 512);  // no 32-bit wrap
  EXPECT_EQ(BlockPayloadCapacity(1, 4096), 4080u);
  EXPECT_EQ(BlockPayloadCapacity(3, 4096), 12272u);
  EXPECT_EQ(BlockPayloadCapacity(0, 4096), 0u);  // a damaged head never yields a huge capacity
  // The product is 2 to the power 36, so it has to be computed in 64 bits before the head size is
  // subtracted.
  EXPECT_EQ(BlockPayloadCapacity(0x100000, 0x10000), 0x1000000000ull - 16);
  EXPECT_EQ(UnitCount(10000, 4096), 3u);
  EXPECT_EQ(UnitCount(8192, 4096), 2u);
  // Rounding up by adding 4095 in 32 bits would wrap to 4094 and give 0 units instead of 0x100000.
  EXPECT_EQ(UnitCount(0xFFFFFFFF, 4096), 0x100000u);
}

// ---- Name table and FDT framing ---------------------------------------------------------

Bytes NameRecord(uint16_t lengthField, size_t actualBytes) {
  // The length is written low byte first, 511 as FF 01. It is independent of actualBytes so that a
  // record can claim more than it holds.
  Bytes out = {static_cast<uint8_t>(lengthField & 0xFF), static_cast<uint8_t>(lengthField >> 8)};
  out.insert(out.end(), actualBytes, 'n');
  return out;
}

// Builds a 6-byte head, the cipher size and then the CRC 0x12345678 low byte first, followed by
// filler. The CRC doesn't match the filler; framing has to work without verifying it.
Bytes FdtRecord(uint16_t cipherSizeField, size_t actualCipherBytes) {
  Bytes out = {static_cast<uint8_t>(cipherSizeField & 0xFF), static_cast<uint8_t>(cipherSizeField >> 8),
               0x78, 0x56, 0x34, 0x12};
  out.insert(out.end(), actualCipherBytes, 0xC5);
  return out;
}

// Lays out two 32-bit values, the name and a 52-byte trailer with the tail tag at 48. A complete
// entry is 8 + name + 52 bytes long.
Bytes V1Entry(uint32_t headTag, uint32_t nameLengthField, size_t actualNameBytes, size_t trailerBytes,
              uint32_t tailTag = VFS_V1_TAIL_VALUE) {
  Bytes out;
  for (uint32_t v : {headTag, nameLengthField})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  out.insert(out.end(), actualNameBytes, 'a');
  Bytes trailer(52, 0);
  for (int i = 0; i < 4; ++i) trailer[48 + i] = static_cast<uint8_t>(tailTag >> (8 * i));
  // Cuts after the tag is in place, so a trailerBytes of 51 loses just the tag's last byte.
  trailer.resize(trailerBytes);
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

enum class Reader { kNameTable, kFdt, kV1Entry };

struct TableCase {
  const char* what;
  Reader reader;
  Bytes bytes;
  uint32_t error;  // 0 = accepted
  // On refusal, name tables and FDTs count the records taken before the damaged one, while a v1
  // entry gives 0.
  size_t items;    // names, records, or the name length of an accepted v1 entry
};

// The limits are tested from both sides: names may have 0 to 511 bytes, and ciphers 1 to 506,
// which with the 6-byte head makes at most 512. Parsing stops at the first bad record, so a good
// record after one with cipherSize 0 isn't counted. A v1 name field of 300 in a 65-byte entry is
// within the name limit but leaves no room for the trailer, hence the tail error.
TEST(VfsFormat, TablesRefuseDamagedRecords) {
  const TableCase cases[] = {
      {"empty name table", Reader::kNameTable, {}, 0, 0},
      {"root and one path", Reader::kNameTable, Concat({Hex("01 00 5C"), Hex("02 00 5C 61")}), 0, 2},
      {"empty name", Reader::kNameTable, Hex("00 00"), 0, 1},
      {"name of 511 bytes", Reader::kNameTable, NameRecord(511, 511), 0, 1},
      {"name of 512 bytes", Reader::kNameTable, NameRecord(512, 512), VFS_ERROR_NAME_TOO_LONG, 0},
      {"length field 0xFFFF", Reader::kNameTable, NameRecord(0xFFFF, 3), VFS_ERROR_NAME_TOO_LONG, 0},
      {"name runs past the end", Reader::kNameTable, Concat({NameRecord(1, 1), NameRecord(5, 4)}),
       VFS_ERROR_NAME_TOO_LONG, 1},
      {"length field cut off", Reader::kNameTable, Concat({NameRecord(1, 1), Hex("01")}), VFS_ERROR_NAME_TOO_LONG, 1},

      {"empty FDT", Reader::kFdt, {}, 0, 0},
      {"two 55-byte records", Reader::kFdt, Concat({FdtRecord(49, 49), FdtRecord(49, 49)}), 0, 2},
      {"largest record (506)", Reader::kFdt, FdtRecord(506, 506), 0, 1},
      {"one-byte cipher", Reader::kFdt, FdtRecord(1, 1), 0, 1},
      {"cipherSize 0", Reader::kFdt, Concat({FdtRecord(0, 49), FdtRecord(49, 49)}), VFS_ERROR_BAD_FDT_RECORD_SIZE, 0},
      {"cipherSize 507", Reader::kFdt, FdtRecord(507, 507), VFS_ERROR_BAD_FDT_RECORD_SIZE, 0},
      {"second record runs past the end", Reader::kFdt, Concat({FdtRecord(49, 49), FdtRecord(49, 48)}),
       VFS_ERROR_BAD_FDT_RECORD_SIZE, 1},
      {"record head cut off", Reader::kFdt, Concat({FdtRecord(49, 49), Hex("31 00 00 00 00")}),
       VFS_ERROR_BAD_FDT_RECORD_SIZE, 1},
      {"one stray byte", Reader::kFdt, Hex("31"), VFS_ERROR_BAD_FDT_RECORD_SIZE, 0},

      {"v1 entry", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 5, 5, 52), 0, 5},
      {"v1 entry with bytes after it", Reader::kV1Entry, Concat({V1Entry(VFS_V1_HEAD_VALUE, 5, 5, 52), Hex("00")}),
       0, 5},
      {"v1 name of 511 bytes", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 511, 511, 52), 0, 511},
      {"v1 name of 512 bytes", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 512, 512, 52), VFS_ERROR_NAME_TOO_LONG, 0},
      {"v1 wrong head value", Reader::kV1Entry, V1Entry(VFS_V1_TAIL_VALUE, 5, 5, 52), VFS_ERROR_V1_HEAD_TAG, 0},
      {"v1 wrong tail value", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 5, 5, 52, VFS_V1_HEAD_VALUE),
       VFS_ERROR_V1_TAIL_TAG, 0},
      {"v1 trailer cut short", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 5, 5, 51), VFS_ERROR_V1_TAIL_TAG, 0},
      {"v1 name longer than the entry", Reader::kV1Entry, V1Entry(VFS_V1_HEAD_VALUE, 300, 5, 52),
       VFS_ERROR_V1_TAIL_TAG, 0},
      {"v1 prefix cut short", Reader::kV1Entry, Hex("64 61 65 68 05 00 00"), VFS_ERROR_READ, 0},
  };
  for (const auto& c : cases) {
    // Exact-size heap copies, so any read past the end is caught by the sanitizer build.
    const Bytes input = c.bytes;
    SetLastError(0);
    bool ok = false;
    size_t items = 0;
    switch (c.reader) {
      case Reader::kNameTable: {
        std::vector<std::string> names;
        ok = ParseNameTable(input.data(), input.size(), names);
        items = names.size();
        break;
      }
      case Reader::kFdt: {
        FdtRecordWalker walker(input.data(), input.size());
        FdtRecordView record;
        while (walker.Next(record)) ++items;
        // Next returns false both at a clean end and at a damaged record, so Failed must be asked
        // after the loop to tell them apart.
        ok = !walker.Failed();
        break;
      }
      case Reader::kV1Entry: {
        V1EntryView entry;
        ok = ParseV1Entry(input.data(), input.size(), entry);
        if (ok) items = entry.nameLength;
        break;
      }
    }
    EXPECT_EQ(ok, c.error == 0) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(items, c.items) << c.what;
  }
}

// The second record differs from the first in size and CRC, so values carried over from the first
// call would be noticed. It starts at 6 + 49 = 55 and its 17 cipher bytes end exactly at the end
// of the table.
TEST(VfsFormat, FdtWalkerYieldsCrcAndCipherOfEachRecord) {
  const Bytes fdt = Concat({FdtRecord(49, 49), Hex("11 00 EF BE AD DE"), Repeat(0x77, 17)});
  FdtRecordWalker walker(fdt.data(), fdt.size());
  FdtRecordView record;
  ASSERT_TRUE(walker.Next(record));
  EXPECT_EQ(record.storedCrc, 0x12345678u);
  EXPECT_EQ(record.cipherSize, 49u);
  // The view points into the caller's buffer and holds no copy, so fdt must stay alive and
  // unchanged while record is in use.
  EXPECT_EQ(record.cipher, fdt.data() + 6);
  ASSERT_TRUE(walker.Next(record));
  EXPECT_EQ(record.offset, 55u);
  EXPECT_EQ(record.storedCrc, 0xDEADBEEFu);
  EXPECT_EQ(record.cipherSize, 17u);
  EXPECT_EQ(record.cipher[16], 0x77);
  EXPECT_FALSE(walker.Next(record));
  EXPECT_FALSE(walker.Failed());
}

TEST(VfsFormat, WritersRefuseWhatReadersCannotTake) {
  Bytes out;
  SetLastError(0);
  EXPECT_TRUE(AppendNameRecord("\\", out));
  EXPECT_EQ(out, Hex("01 00 5C"));
  // A 510-byte name is the longest shown to be written, as its 2-byte length makes a 512-byte
  // record. The writer is one byte stricter than the parser, which takes 511.
  EXPECT_TRUE(AppendNameRecord(std::string(510, 'x'), out));
  EXPECT_EQ(out.size(), 3u + 512u);
  EXPECT_FALSE(AppendNameRecord(std::string(511, 'x'), out));
  EXPECT_EQ(GetLastError(), VFS_ERROR_NAME_TOO_LONG);
  // A refused name leaves the output as it was, at 3 + 512 bytes.
  EXPECT_EQ(out.size(), 3u + 512u);

  Bytes table = Hex("AA");
  // The first name is fine and only the second is refused, so this shows that the table is checked
  // or rolled back as a whole.
  EXPECT_FALSE(EncodeNameTable({"\\", std::string(600, 'y')}, table));
  EXPECT_EQ(table, Hex("AA"));  // nothing of a refused table is left behind
  table.clear();
  ASSERT_TRUE(EncodeNameTable({"\\", "\\a", "\xE4\xB8\xAD"}, table));
  // Lengths count bytes and not characters: the single character E4 B8 AD has length 3.
  EXPECT_EQ(table, Hex("01 00 5C  02 00 5C 61  03 00 E4 B8 AD"));
  EXPECT_EQ(NameRecordSize("\\a"), 4u);

  const Bytes cipher(49, 0xC5);
  Bytes fdt;
  ASSERT_TRUE(AppendFdtRecord(0x12345678, cipher.data(), cipher.size(), fdt));
  EXPECT_EQ(fdt, FdtRecord(49, 49));
  EXPECT_EQ(fdt.size(), fdtEntrySize);
  SetLastError(0);
  // The writer keeps the reader's range of 1 to 506 cipher bytes, so both 0 and 507 are refused
  // and fdt stays at one record.
  EXPECT_FALSE(AppendFdtRecord(0, cipher.data(), 0, fdt));
  EXPECT_EQ(GetLastError(), VFS_ERROR_BAD_FDT_RECORD_SIZE);
  const Bytes big(507, 0);
  EXPECT_FALSE(AppendFdtRecord(0, big.data(), big.size(), fdt));
  EXPECT_EQ(fdt.size(), fdtEntrySize);
}

// The first 8 bytes are enough to find the full length, so a caller can read them, add the
// overhead and then fetch the rest. Here that is 60 + 7 = 67 bytes.
TEST(VfsFormat, V1EntryPrefixTellsTheEntrySize) {
  const Bytes entry = V1Entry(VFS_V1_HEAD_VALUE, 7, 7, 52);
  uint32_t nameLength = 0;
  ASSERT_TRUE(DecodeV1EntryPrefix(entry.data(), 8, nameLength));
  EXPECT_EQ(nameLength, 7u);
  EXPECT_EQ(VFS_V1_ENTRY_OVERHEAD + nameLength, entry.size());
  V1EntryView view;
  ASSERT_TRUE(ParseV1Entry(entry.data(), entry.size(), view));
  // The name is a pointer into the entry just after the 8-byte prefix, valid only as long as the
  // entry's bytes are.
  EXPECT_EQ(view.name, entry.data() + 8);
  EXPECT_EQ(view.trailer.tailTag, VFS_V1_TAIL_VALUE);
}

// ---- Backup file ---------------------------------------------------------------------

TEST(VfsFormat, BackupPath) {
  // The text from the last dot on is replaced by "_VFS_BAK.tmp", but only if that dot comes after
  // the last separator; otherwise the suffix is simply appended. A name such as ".vfs" is all
  // extension and leaves an empty stem, and "data." loses just its dot.
  const std::pair<const char*, const char*> cases[] = {
      {"data.vfs", "data_VFS_BAK.tmp"},
      {"D:\\game\\data.vfs", "D:\\game\\data_VFS_BAK.tmp"},
      {"\\game\\pack.tar.vfs", "\\game\\pack.tar_VFS_BAK.tmp"},  // only the last extension
      {"D:\\my.dir\\data", "D:\\my.dir\\data_VFS_BAK.tmp"},      // a dot in a folder only
      {"/srv/vortana/my.dir/data", "/srv/vortana/my.dir/data_VFS_BAK.tmp"},
      {"/srv/vortana/game/data.vfs", "/srv/vortana/game/data_VFS_BAK.tmp"},
      {"data", "data_VFS_BAK.tmp"},
      {"\\game\\.vfs", "\\game\\_VFS_BAK.tmp"},
      {"\\game\\data.", "\\game\\data_VFS_BAK.tmp"},
      // Mixed separators: the dot must be in the last component of either kind, so
      // packages in different folders never share a backup.
      {"\\game\\pack.d/a", "\\game\\pack.d/a_VFS_BAK.tmp"},
      {"/game/pack.d\\a.vfs", "/game/pack.d\\a_VFS_BAK.tmp"},
  };
  for (const auto& [package, backup] : cases) EXPECT_EQ(GetBackupPath(package), backup) << package;
}

// The regions are packed one after another behind the 156-byte head: the FDT at 156, the name
// table at 156 + 110 = 266 and the free list at 266 + 7 = 273. They depend on the two sizes and
// not on the package's own offsets, which this test leaves unset.
TEST(VfsFormat, BackupRegionsFollowTheHeaderCopy) {
  VFS_HEAD head;
  head.fdtSize = 110;
  head.nameTableSize = 7;
  const BackupRegions regions = GetBackupRegions(head);
  EXPECT_EQ(regions.fdtOffset, 156u);
  EXPECT_EQ(regions.nameTableOffset, 266u);
  EXPECT_EQ(regions.freeListOffset, 273u);
}

}  // namespace
}  // namespace kyrrel
