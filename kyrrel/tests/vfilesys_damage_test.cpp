// Damaged and hostile packages: each fails cleanly with its code, at load or at the
// first read of the damaged file, and nothing reads, writes or allocates past what the
// file holds (the sanitizer build runs this table too).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vfilesys_test_support.h"

namespace kyrrel {
namespace {

using testing::BlockId;
using testing::Bytes;
using testing::Content;
using testing::EntryId;
using testing::FileOptions;
using testing::LoadedPackage;
using testing::Owner;
using testing::PackageBuilder;
using testing::RawFile;
using testing::ReadWhole;
using testing::ScratchDir;
using testing::StoredForm;
using testing::ToBytes;
using testing::WriteBytes;

// kChain: the file's block chain is damaged. A read of the file fails; a load for
// writing, which walks every chain to find blocks used twice, fails with the same code.
enum class FailsAt { kLoad, kRead, kChain };

// One row of the table. make runs in the test body, not when the table is made, and code is what
// GetLastError() must return at the given stage. name becomes part of the test's name, so it must
// be unique and hold only letters, digits and underscores.
struct DamageCase {
  const char* name;
  std::function<Bytes()> make;
  FailsAt stage;
  uint32_t code;
};

// A package with a directory, a plain file "\f" and a free block; change lets a case
// damage it before it is built.
Bytes Package(const std::function<void(PackageBuilder&, EntryId file, BlockId freeBlock)>& change) {
  // The entries are added before change runs, so the ids passed to it are valid, and Build() runs
  // after it, so damage to a record, block or table ends up in the bytes. A case may also add
  // entries; "\d" and "\f" are already taken, which the duplicate cases use.
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  const EntryId file = builder.AddFile("\\f", Content(3000));
  const BlockId freeBlock = builder.AddFreeBlock(2);
  change(builder, file, freeBlock);
  return builder.Build();
}

// A package whose "\f" is the given raw stored form.
Bytes RawPackage(const RawFile& raw) {
  // Of the values in raw, the fourth is the size the file claims and the fifth its stored bytes.
  // The two need not agree: 1000 with a stream that decodes to 900 bytes gives a file whose data
  // ends early.
  PackageBuilder builder;
  builder.AddRawFile("\\f", raw);
  builder.AddFreeBlock(4);
  return builder.Build();
}

// One little-endian 32-bit size per unit: 5000 is 0x1388 and gives 88 13 00 00. A file of 5000
// bytes in units of 4096 has two units, so its table has two entries. A file of 100000 bytes needs
// 25 entries, 100 bytes, while the table {1, 2, 3} has only 12, so it cannot even be read whole.
Bytes UnitTable(std::initializer_list<uint32_t> sizes) {
  Bytes table;
  for (uint32_t size : sizes)
    for (int i = 0; i < 4; ++i) table.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return table;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds once to learn the layout, lets the case set header fields from it, builds again.
Bytes WithHead(const std::function<void(testing::HeadFields&, const testing::Layout&)>& change) {
  PackageBuilder builder;
  builder.AddDirectory("\\d");
  builder.AddFile("\\f", Content(3000));
  // Offsets are known only after a build. The second build has to place everything as the first
  // did, or an offset taken from layout, such as nameTableOffset + 1, would no longer be one byte
  // off.
  builder.Build();
  const testing::Layout layout = builder.GetLayout();
  change(builder.Head(), layout);
  return builder.Build();
}

// Load and read report one code, that of the first problem they meet. A new row should therefore
// keep the rules that are checked before the one it breaks, or another code may come out.
std::vector<DamageCase> Cases() {
  using B = PackageBuilder;
  // The functions that use zlib900 capture it by copy ([=]), because they are called after Cases()
  // has returned. Those with [&] use no local variable; one that did would be left with a dangling
  // reference. The stream decodes to exactly 900 bytes, which the rows with a file size of 1000 or
  // 5000 depend on.
  const Bytes zlib900 = testing::ZlibCompress(Content(900));
  return {
      // ---- the header
      {"short_header", [] { return Bytes(ToBytes("vfs \x02")); }, FailsAt::kLoad, VFS_ERROR_READ},
      {"bad_magic", [&] { return Package([](B& b, EntryId, BlockId) { b.Head().magic = {'v', 'f', 'x', ' '}; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"version_0", [&] { return Package([](B& b, EntryId, BlockId) { b.Head().version = 0; }); }, FailsAt::kLoad,
       VFS_ERROR_UNSUPPORTED_VERSION},
      {"version_1", [&] { return Package([](B& b, EntryId, BlockId) { b.Head().version = 1; }); }, FailsAt::kLoad,
       VFS_ERROR_UNSUPPORTED_VERSION},
      // The key is checked before the name table is read: its damage is never seen.
      {"wrong_key",
       [&] {
         // Alone, a name length of 600 would give VFS_ERROR_NAME_TOO_LONG, as the limit is 511.
         // Getting VFS_ERROR_WRONG_KEY instead shows the order of the two checks.
         return Package([](B& b, EntryId, BlockId) {
           b.SetKey("another key");
           b.DamageNameLength(0, 600);
         });
       },
       FailsAt::kLoad, VFS_ERROR_WRONG_KEY},
      {"sector_size_0",
       [] {
         PackageBuilder b;
         b.AddDirectory("\\d");
         b.Head().sectorSize = 0;
         return b.Build();
       },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"sector_size_1000", [&] { return Package([](B& b, EntryId, BlockId) { b.Head().sectorSize = 1000; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"data_start_100", [&] { return Package([](B& b, EntryId, BlockId) { b.Head().dataStartOffset = 100; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"fdt_size_4_gib", [] { return WithHead([](auto& h, auto&) { h.fdtSize = 0xFFFFFF00u; }); }, FailsAt::kLoad,
       VFS_ERROR_BAD_MAGIC},
      {"name_table_size_4_gib", [] { return WithHead([](auto& h, auto&) { h.nameTableSize = 0xFFFFFF00u; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"name_table_not_after_fdt",
       [] { return WithHead([](auto& h, const auto& l) { h.nameTableOffset = l.nameTableOffset + 1; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"fdt_before_data_area", [] { return WithHead([](auto& h, auto&) { h.fdtOffset = 200; }); }, FailsAt::kLoad,
       VFS_ERROR_BAD_MAGIC},
      {"tables_past_end_of_file",
       [] {
         // Both offsets move by the same 4096 bytes, so the name table still begins where the FDT
         // ends. Moving one alone would break that rule, which name_table_not_after_fdt covers,
         // and would not test the end of the file.
         return WithHead([](auto& h, const auto& l) {
           h.fdtOffset = l.fdtOffset + 4096;
           h.nameTableOffset = l.nameTableOffset + 4096;
         });
       },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      {"data_area_past_end_of_file",
       [] {
         // With no root and nothing added the FDT has no records, so two equal offsets still put
         // the name table directly after it. What remains wrong is the place: 1 << 30 is 1 GiB
         // into a much smaller file.
         PackageBuilder b = PackageBuilder::WithoutRoot();
         b.Head().fdtOffset = 1u << 30;
         b.Head().nameTableOffset = 1u << 30;
         return b.Build();
       },
       FailsAt::kLoad, VFS_ERROR_BAD_MAGIC},
      // ---- the FDT
      {"record_size_0", [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).cipherSize = 0; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_FDT_RECORD_SIZE},
      {"record_size_507",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).cipherSize = 507; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_FDT_RECORD_SIZE},
      {"record_past_end_of_fdt", [&] { return Package([](B& b, EntryId, BlockId) { b.DamageFdt().cutTail = 10; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_FDT_RECORD_SIZE},
      {"record_too_short_for_its_fields",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).plainLength = 20; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_FDT_RECORD_SIZE},
      {"record_crc", [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).wrongCrc = true; }); },
       FailsAt::kLoad, VFS_ERROR_FDT_CRC},
      {"record_under_another_key",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).key = "not the key"; }); },
       FailsAt::kLoad, VFS_ERROR_FDT_CRC},
      {"name_index_outside_table",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).nameIndex = 99; }); },
       FailsAt::kLoad, VFS_ERROR_FDT_NAME_INDEX},
      {"duplicate_path", [&] { return Package([](B& b, EntryId, BlockId) { b.AddFile("\\f", Content(10)); }); },
       FailsAt::kLoad, VFS_ERROR_DUPLICATE_PATH},
      {"duplicate_path_ignoring_case",
       [&] { return Package([](B& b, EntryId, BlockId) { b.AddDirectory("\\D"); }); }, FailsAt::kLoad,
       VFS_ERROR_DUPLICATE_PATH},
      {"two_records_one_name",
       [&] {
         // The duplicate comes from the records here: "\g" has a name of its own, but its record
         // is pointed at the name of "\f". In duplicate_path two name records hold the same text.
         return Package([](B& b, EntryId f, BlockId) {
           const EntryId other = b.AddFile("\\g", Content(10));
           b.DamageRecord(other).nameIndex = b.NameIndex(f);
         });
       },
       FailsAt::kLoad, VFS_ERROR_DUPLICATE_PATH},
      {"parent_missing", [&] { return Package([](B& b, EntryId, BlockId) { b.AddFile("\\x\\y", Content(10)); }); },
       FailsAt::kLoad, VFS_ERROR_PARENT_MISSING},
      {"parent_is_a_file", [&] { return Package([](B& b, EntryId, BlockId) { b.AddFile("\\f\\y", Content(10)); }); },
       FailsAt::kLoad, VFS_ERROR_PARENT_MISSING},
      {"no_root", [] {
         PackageBuilder b = PackageBuilder::WithoutRoot();
         b.AddFile("\\f", Content(10));
         return b.Build();
       },
       FailsAt::kLoad, VFS_ERROR_PARENT_MISSING},
      // ---- the name table
      {"name_record_over_511", [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageNameLength(b.NameIndex(f), 512); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_record_past_end_of_table",
       [&] { return Package([](B& b, EntryId, BlockId) { b.DamageNameTable().cutTail = 1; }); }, FailsAt::kLoad,
       VFS_ERROR_NAME_TOO_LONG},
      {"name_length_cut_off",
       [&] { return Package([](B& b, EntryId, BlockId) { b.DamageNameTable().append = {7}; }); }, FailsAt::kLoad,
       VFS_ERROR_NAME_TOO_LONG},
      {"name_not_utf8", [&] { return Package([](B& b, EntryId, BlockId) { b.AddDeletedName("\\\xC3\x28"); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_empty", [&] { return Package([](B& b, EntryId, BlockId) { b.AddDeletedName(""); }); }, FailsAt::kLoad,
       VFS_ERROR_NAME_TOO_LONG},
      // Live paths that are not what the library makes of a path: a plain lister of the
      // tree would never end, or list what cannot be opened.
      {"name_with_dot_dot", [&] { return Package([](B& b, EntryId, BlockId) { b.AddDirectory("\\d\\.."); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_with_dot", [&] { return Package([](B& b, EntryId, BlockId) { b.AddFile("\\d\\.", Content(5)); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_with_trailing_separator",
       [&] { return Package([](B& b, EntryId, BlockId) { b.AddDirectory("\\d\\"); }); }, FailsAt::kLoad,
       VFS_ERROR_NAME_TOO_LONG},
      {"name_with_empty_component",
       [&] {
         // The parent of "\d\\b" is "\d\", so that folder is added too; without it
         // VFS_ERROR_PARENT_MISSING would also be a fitting answer.
         return Package([](B& b, EntryId, BlockId) {
           b.AddDirectory("\\d\\");
           b.AddFile("\\d\\\\b", Content(5));
         });
       },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_with_slash", [&] { return Package([](B& b, EntryId, BlockId) { b.AddFile("\\d/b", Content(5)); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      {"name_without_backslash", [&] { return Package([](B& b, EntryId, BlockId) { b.AddDeletedName("d/x"); }); },
       FailsAt::kLoad, VFS_ERROR_NAME_TOO_LONG},
      // ---- the free block list
      {"free_block_tag",
       [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).tag = {'d', 'a', 't', 'o'}; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_BLOCK_TAG},
      {"free_block_0_sectors",
       [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).sectorCount = 0; }); }, FailsAt::kLoad,
       VFS_ERROR_BAD_BLOCK_TAG},
      {"free_block_loops", [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).nextBlock = k; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_BLOCK_TAG},
      {"free_blocks_loop",
       [&] {
         // A loop of two: k leads to second and second back to k. A check that only compares a
         // block with its own link would miss it.
         return Package([](B& b, EntryId, BlockId k) {
           const BlockId second = b.AddFreeBlock(1);
           b.DamageBlock(second).nextBlock = k;
         });
       },
       FailsAt::kLoad, VFS_ERROR_BAD_BLOCK_TAG},
      {"free_block_past_end_of_file",
       [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).nextPastEndOfFile = true; }); },
       FailsAt::kLoad, VFS_ERROR_READ},
      {"free_block_in_the_header",
       [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).nextOffset = 16; }); }, FailsAt::kLoad,
       VFS_ERROR_BAD_BLOCK_TAG},
      {"free_block_larger_than_data_area",
       [&] { return Package([](B& b, EntryId, BlockId k) { b.DamageBlock(k).sectorCount = 1000; }); },
       FailsAt::kLoad, VFS_ERROR_BAD_BLOCK_TAG},
      // ---- a file's blocks
      {"block_tag",
       [&] {
         return Package(
             [](B& b, EntryId f, BlockId) { b.DamageBlock(b.FileBlock(f)).tag = std::array<uint8_t, 4>{'D', 'A', 'T', 'A'}; });
       },
       FailsAt::kChain, VFS_ERROR_BAD_BLOCK_TAG},
      {"block_0_sectors",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageBlock(b.FileBlock(f)).sectorCount = 0; }); },
       FailsAt::kChain, VFS_ERROR_BAD_BLOCK_TAG},
      {"chain_loops",
       [] {
         // The 12000 bytes are split over three blocks of one sector each, numbered from 0. Block
         // 1 then leads back to block 0, so block 2 is never reached and a walk without a loop
         // check would not end.
         PackageBuilder b;
         const EntryId f = b.AddFile("\\f", Content(12000), FileOptions{StoredForm::kPlain, 0, false, {1, 1, 1}});
         b.DamageBlock(b.FileBlock(f, 1)).nextBlock = b.FileBlock(f, 0);
         return b.Build();
       },
       FailsAt::kChain, VFS_ERROR_BAD_BLOCK_TAG},
      {"chain_past_end_of_file",
       [] {
         // The first of two blocks links past the end of the file. There are no bytes to take a
         // tag from, hence the read error and not the tag error.
         PackageBuilder b;
         const EntryId f = b.AddFile("\\f", Content(6000), FileOptions{StoredForm::kPlain, 0, false, {1, 1}});
         b.DamageBlock(b.FileBlock(f, 0)).nextPastEndOfFile = true;
         return b.Build();
       },
       FailsAt::kChain, VFS_ERROR_READ},
      {"chain_ends_before_saved_size",
       [&] {
         // Both sizes rise together, so the record of this plain file still agrees with itself and
         // only the chain is too short: it was built for 3000 bytes. The chain as such is intact,
         // so a load for writing accepts it and the read is what fails.
         return Package([](B& b, EntryId f, BlockId) {
           b.DamageRecord(f).savedSize = 5000;
           b.DamageRecord(f).fileSize = 5000;
         });
       },
       FailsAt::kRead, VFS_ERROR_READ},
      {"first_block_in_the_header",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).firstBlockOffset = 0x20; }); },
       FailsAt::kChain, VFS_ERROR_BAD_BLOCK_TAG},
      {"saved_size_beyond_data_area",
       [&] {
         // A reader that took memory by this size alone would ask for almost 4 GiB.
         return Package([](B& b, EntryId f, BlockId) {
           b.DamageRecord(f).savedSize = 0xFFFFFFF0u;
           b.DamageRecord(f).fileSize = 0xFFFFFFF0u;
         });
       },
       FailsAt::kRead, VFS_ERROR_READ},
      {"plain_saved_size_below_file_size",
       [&] { return Package([](B& b, EntryId f, BlockId) { b.DamageRecord(f).savedSize = 100; }); }, FailsAt::kRead,
       VFS_ERROR_READ},
      // ---- stored forms
      {"unknown_codec", [] { return RawPackage({0x800, 7, 0, 900, testing::ZlibCompress(Content(900)), {}}); },
       FailsAt::kRead, VFS_ERROR_NO_FILTER},
      {"zlib_garbage", [] { return RawPackage({0x800, 1, 0, 900, ToBytes("definitely not zlib"), {}}); },
       FailsAt::kRead, VFS_ERROR_ZLIB_DECODE},
      {"zlib_shorter_than_file", [=] { return RawPackage({0x800, 1, 0, 1000, zlib900, {}}); }, FailsAt::kRead,
       VFS_ERROR_ZLIB_DECODE},
      {"lzma_shorter_than_file",
       [] { return RawPackage({0x800, 2, 0, 1000, testing::Lzma86Compress(Content(900), false), {}}); },
       FailsAt::kRead, VFS_ERROR_LZMA_DECODE},
      {"lzma_cut_off",
       [] {
         Bytes stored = testing::Lzma86Compress(Content(5000), false);
         stored.resize(stored.size() / 2);
         return RawPackage({0x800, 2, 0, 5000, stored, {}});
       },
       FailsAt::kRead, VFS_ERROR_LZMA_DECODE},
      {"unit_table_larger_than_stored",
       [] { return RawPackage({0x800, 1, 4096, 100000, UnitTable({1, 2, 3}), {}}); }, FailsAt::kRead,
       VFS_ERROR_READ},
      {"unit_past_stored_bytes",
       [=] { return RawPackage({0x800, 1, 4096, 900, Concat(UnitTable({5000}), zlib900), {}}); }, FailsAt::kRead,
       VFS_ERROR_READ},
      {"unit_of_zero_bytes",
       [=] { return RawPackage({0x800, 1, 4096, 5000, Concat(UnitTable({0, 10}), zlib900), {}}); },
       FailsAt::kRead, VFS_ERROR_READ},
      {"unit_decodes_short",
       [=] { return RawPackage({0x800, 1, 4096, 5000, Concat(UnitTable({static_cast<uint32_t>(zlib900.size()), 1}), zlib900), {}}); },
       FailsAt::kRead, VFS_ERROR_ZLIB_DECODE},
      {"unit_size_not_a_multiple_of_4096",
       [=] { return RawPackage({0x800, 1, 1000, 900, Concat(UnitTable({static_cast<uint32_t>(zlib900.size())}), zlib900), {}}); },
       FailsAt::kRead, VFS_ERROR_READ},
  };
}

class VFileSysDamageTest : public ::testing::TestWithParam<DamageCase> {};

// Writes the damaged bytes once and loads them four times: read-only and for writing, each with
// and without the shared cache. A stage of kLoad ends a pass at the load, kChain ends it there
// only when writing, and what is left must load and then fail at the read. As the passes share one
// file, a pass that changed it would upset the later ones and the comparison at the end.
TEST_P(VFileSysDamageTest, FailsCleanlyWithItsCode) {
  const DamageCase& c = GetParam();
  ScratchDir dir;
  Owner owner;
  const std::string path = dir.Path("damaged.vfs");
  const Bytes bytes = c.make();
  WriteBytes(path, bytes);
  for (bool readonly : {true, false}) {
    for (bool sharedCache : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "readonly " << readonly << " cache " << sharedCache);
      LoadedPackage package(owner, sharedCache);
      // Cleared so that a code left by the pass before cannot be taken for the result of this one.
      SetLastError(0);
      const uint32_t root = package.Load(path, readonly);
      if (c.stage == FailsAt::kLoad) {
        EXPECT_EQ(root, 0u);
        EXPECT_EQ(GetLastError(), c.code);
        EXPECT_FALSE(package.fs.IsLoaded());
        EXPECT_FALSE(PathExists(dir.Path("damaged_VFS_BAK.tmp")));
        continue;
      }
      if (c.stage == FailsAt::kChain && !readonly) {
        EXPECT_EQ(root, 0u);
        EXPECT_EQ(GetLastError(), c.code);
        EXPECT_FALSE(PathExists(dir.Path("damaged_VFS_BAK.tmp")));
        continue;
      }
      // An ASSERT, because the reads below mean nothing without a loaded package; it leaves the
      // whole test, remaining passes included.
      ASSERT_NE(root, 0u) << GetLastError();
      Bytes content;
      SetLastError(0);
      EXPECT_FALSE(ReadWhole(package.fs, "\\f", content));
      EXPECT_EQ(GetLastError(), c.code);
      EXPECT_FALSE(ReadWhole(package.fs, "\\f", content, 1000));  // again, in other pieces
      // No result is expected of the raw read. Where only the compressed data is bad, the stored
      // bytes may still be readable as they are; where the chain is bad, they may not.
      Buffer raw;
      package.fs.ReadRawFile("\\f", raw);  // whatever it says, it stays inside the file
      EXPECT_TRUE(package.Unload());
    }
  }
  // Nothing was changed on disk.
  EXPECT_TRUE(testing::ReadBytes(path) == bytes);
}

INSTANTIATE_TEST_SUITE_P(Packages, VFileSysDamageTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

// A version 3 package (or any version above 1) is read like version 2.
TEST(VFileSysDamage, LaterVersionsAndOddButValidLayoutsLoad) {
  ScratchDir dir;
  Owner owner;
  // Each change runs after "\d" and "\d\f" are added and before Build(). The name of 510 letters
  // plus its backslash is 511 bytes, the most a name record may hold; name_record_over_511 shows
  // 512 refused.
  const struct {
    const char* name;
    std::function<void(PackageBuilder&)> change;
  } cases[] = {
      {"version_3", [](PackageBuilder& b) { b.Head().version = 3; }},
      {"sector_512_data_at_156",
       [](PackageBuilder& b) {
         // The data area may start at an offset that is not a multiple of the sector size, as 156
         // is not one of 512. A start of 100 is refused in data_start_100.
         b.Head().sectorSize = 512;
         b.Head().dataStartOffset = 156;
       }},
      {"longest_readable_name", [](PackageBuilder& b) { b.AddFile("\\" + std::string(510, 'n'), Content(10)); }},
      {"utf8_names", [](PackageBuilder& b) { b.AddFile("\\d\\\xE6\x96\x87\xE4\xBB\xB6.txt", Content(10)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder builder;
    builder.AddDirectory("\\d");
    // In units of 4096 these 7000 bytes make two units, 4096 and 2904, so the read crosses a unit
    // boundary.
    const Bytes content = Content(7000);
    builder.AddFile("\\d\\f", content, StoredForm::kZlibUnits, 4096);
    c.change(builder);
    WriteBytes(dir.Path("ok.vfs"), builder.Build());
    LoadedPackage package(owner);
    ASSERT_NE(package.Load(dir.Path("ok.vfs")), 0u) << GetLastError();
    Bytes got;
    ASSERT_TRUE(ReadWhole(package.fs, "\\d\\f", got));
    EXPECT_TRUE(got == content);
  }
}

// A block that two chains use is written over by the next write into the package: a
// load for writing refuses it (22), a read-only load reads the package as it is.
TEST(VFileSysDamage, LoadForWritingRefusesBlocksUsedTwice) {
  ScratchDir dir;
  Owner owner;
  const Bytes fileContent = Content(3000);
  // In each case the links lead to real blocks, so a walk along one chain alone finds nothing
  // wrong; only the chains taken together show that a block is used twice.
  const struct {
    const char* name;
    std::function<void(PackageBuilder&, EntryId file, EntryId other, BlockId freeBlock)> change;
  } cases[] = {
      {"free_list_holds_a_file_block",
       [](PackageBuilder& b, EntryId f, EntryId, BlockId k) { b.DamageBlock(k).nextBlock = b.FileBlock(f); }},
      {"free_list_starts_in_a_file_block",
       [](PackageBuilder& b, EntryId f, EntryId, BlockId) {
         // Built here for the block offsets, which are known only after a build; the loop below
         // builds again with the change in place.
         b.Build();
         b.Head().fblFirstBlockOffset = b.BlockOffset(b.FileBlock(f));
       }},
      {"two_files_share_a_block",
       [](PackageBuilder& b, EntryId f, EntryId g, BlockId) {
         b.Build();
         // The sizes follow the offset: "\g" had 100 bytes, and with 3000 it is a complete second
         // file over the data of "\f".
         b.DamageRecord(g).firstBlockOffset = b.BlockOffset(b.FileBlock(f));
         b.DamageRecord(g).savedSize = 3000;
         b.DamageRecord(g).fileSize = 3000;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageBuilder builder;
    const EntryId file = builder.AddFile("\\f", fileContent);
    const EntryId other = builder.AddFile("\\g", Content(100, 2));
    const BlockId freeBlock = builder.AddFreeBlock(2);
    c.change(builder, file, other, freeBlock);
    const Bytes bytes = builder.Build();
    const std::string path = dir.Path("shared.vfs");
    WriteBytes(path, bytes);
    {
      // The inner scope ends the reader before the writer loads the same file.
      LoadedPackage reader(owner);
      ASSERT_NE(reader.Load(path, true), 0u) << GetLastError();
      Bytes got;
      EXPECT_TRUE(ReadWhole(reader.fs, "\\f", got) && got == fileContent);
    }
    LoadedPackage writer(owner);
    SetLastError(0);
    EXPECT_EQ(writer.Load(path, false), 0u);
    EXPECT_EQ(GetLastError(), VFS_ERROR_BAD_BLOCK_TAG);
    // The refusal comes before anything is written: there is no backup file, and the package keeps
    // its bytes.
    EXPECT_FALSE(PathExists(dir.Path("shared_VFS_BAK.tmp")));
    EXPECT_TRUE(testing::ReadBytes(path) == bytes);
  }
}

}  // namespace
}  // namespace kyrrel
