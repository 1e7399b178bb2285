// The codec table: the library's own rows, and a codec from outside the library that
// goes through a package's whole write and read path by its row alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "codectable.h"
#include "io_test_support.h"
#include "vfs_def.h"
#include "vfshelper.h"

namespace kyrrel::testing {
namespace {

// Stores bytes reversed and flipped: trivially reversible, and never the plain bytes.
class MirrorFilter final : public IRWFilter {
 public:
  bool Encode(const uint8_t* data, uint32_t size, Buffer& output) override {
    if (size == 0) {
      SetLastError(VFS_ERROR_FILTER_INPUT);
      return false;
    }
    return Mirror(data, size, output);
  }
  // The output is as long as the input, so the limit is checked against size before anything is
  // allocated.
  bool Decode(const uint8_t* data, uint32_t size, Buffer& output, uint32_t maxOutputSize) override {
    if (!CheckCodecDecodeArguments(size, maxOutputSize)) return false;
    if (size > maxOutputSize) {
      SetLastError(kMirrorDecodeError);
      return false;
    }
    return Mirror(data, size, output);
  }
  // Decode and kMirrorRow both take the code from here, so the error the filter sets and the one
  // its row names stay equal.
  static constexpr uint32_t kMirrorDecodeError = VFS_ERROR_CODER_DECODE;

 private:
  // One routine serves both directions because reversing and XOR each undo themselves: 01 02
  // becomes 58 5B, and a second pass gives 01 02 again. The output must not share memory with
  // data, since early writes would overwrite bytes still to be read.
  static bool Mirror(const uint8_t* data, uint32_t size, Buffer& output) {
    if (!output.SetBufferSize(size)) return false;
    for (uint32_t i = 0; i < size; ++i) output.GetData()[i] = static_cast<uint8_t>(data[size - 1 - i] ^ 0x5A);
    output.SetDataSize(size);
    return true;
  }
};

constexpr uint32_t kMirrorId = 0x7E;

std::unique_ptr<IRWFilter> MakeMirror() { return std::make_unique<MirrorFilter>(); }

const CodecRow kMirrorRow{kMirrorId, "mirror", &MakeMirror, MirrorFilter::kMirrorDecodeError, true};

TEST(CodecTable, HoldsTheLibrarysOwnCodecs) {
  for (const auto& [id, name] : {std::pair{RWFILTER_ID_ZLIB, "zlib"}, std::pair{RWFILTER_ID_LZMA, "lzma"}}) {
    ASSERT_TRUE(FindFileCodec(name)) << name;
    EXPECT_EQ(FindFileCodec(name)->id, id);
    EXPECT_TRUE(IsFileCodec(id)) << name;
  }
  EXPECT_EQ(FindCodec(RWFILTER_ID_LZMA)->decodeError, VFS_ERROR_LZMA_DECODE);
  EXPECT_EQ(FindCodec(RWFILTER_ID_ZLIB)->decodeError, VFS_ERROR_ZLIB_DECODE);
  // The table cipher is a row but never compresses file data.
  EXPECT_TRUE(FindCodec(RWFILTER_ID_AES));
  EXPECT_FALSE(IsFileCodec(RWFILTER_ID_AES));
  EXPECT_FALSE(FindFileCodec("aes"));
  for (uint32_t id : {RWFILTER_ID_NONE, 4u, RWFILTER_ID_STORE}) EXPECT_FALSE(IsFileCodec(id)) << id;
}

TEST(CodecTable, RefusesTakenAndUnstorableIdsAndKeepsItsOwnRows) {
  for (uint32_t id : {RWFILTER_ID_NONE, RWFILTER_ID_ZLIB, RWFILTER_ID_AES, 256u, RWFILTER_ID_STORE}) {
    // Only the id differs from the row that SetUp registers successfully, so a refusal here is due
    // to the id.
    CodecRow row = kMirrorRow;
    row.id = id;
    EXPECT_FALSE(AddCodec(row)) << id;
  }
  RemoveCodec(RWFILTER_ID_ZLIB);
  EXPECT_TRUE(IsFileCodec(RWFILTER_ID_ZLIB));
}

class OutsideCodecTest : public ::testing::Test {
 protected:
  // The row has to be in the table before a package names its id, and each test adds it anew, so
  // TearDown must take it out again.
  void SetUp() override {
    ASSERT_TRUE(AddCodec(kMirrorRow));
    ASSERT_TRUE(vfs_.Init(8 << 20));
  }
  void TearDown() override {
    vfs_.Uninit();
    RemoveCodec(kMirrorId);
  }

  uint32_t NewPackage() {
    VFS_CREATE_INFO info{};
    info.sectorSize = 4096;
    // The default differs from the mirror codec, so a file gets that codec only through the id
    // passed to CreateFile.
    info.defaultRWFilterID = RWFILTER_ID_ZLIB;
    return vfs_.CreateVFSFile(scratch_.Path("m.vfs").c_str(), &info, "\\m");
  }
  // Callers must check ok as well as the bytes: a failed open returns an empty string, but a
  // failed or short read still returns a buffer of the full file size.
  std::string ReadWhole(const char* path, bool& ok) {
    const uint32_t file = vfs_.OpenFile(path);
    ok = file != VFS_INVALID_HANDLE_VALUE;
    if (!ok) return "";
    std::string bytes(vfs_.GetFileSize(file), '\0');
    uint32_t got = 0;
    ok = vfs_.ReadFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &got) && got == bytes.size();
    vfs_.CloseFile(file);
    return bytes;
  }

  ScratchDir scratch_;
  // Declared after scratch_ and so destroyed before it, while the folder object still exists.
  VFSHelper vfs_;
};

TEST_F(OutsideCodecTest, StoresAndReadsBackThroughItsRowAlone) {
  const std::string whole = "a file stored whole by a codec from outside the library";
  // With units of 4096 bytes, these 12388 bytes make three full units and a last one of 100.
  std::string units(3 * 4096 + 100, '\0');
  // The pattern repeats every 253 bytes, which does not divide 4096, so units start differently
  // (the first at 0, the second at 83) and swapped units would show.
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char>(i * 7 % 253);
  const uint32_t root = NewPackage();
  ASSERT_NE(root, 0u);
  ASSERT_TRUE(vfs_.CreateFile(root, "whole.txt", false, kMirrorId, 0));
  ASSERT_TRUE(vfs_.FillFile(root, "whole.txt", whole.data(), static_cast<uint32_t>(whole.size())));
  // In units: the parallel encoder makes its own filters from the row.
  ASSERT_TRUE(vfs_.CreateFile(root, "units.bin", false, kMirrorId, 4096));
  ASSERT_TRUE(vfs_.FillFile(root, "units.bin", units.data(), static_cast<uint32_t>(units.size())));
  ASSERT_TRUE(vfs_.Unmount(root));

  const std::string stored = ReadText(scratch_.Path("m.vfs"));
  EXPECT_EQ(stored.find(whole), std::string::npos);
  // Built without the filter, so the check does not lean on the code under test. It matches only
  // if the text was encoded in one piece.
  std::string mirrored(whole.rbegin(), whole.rend());
  for (char& c : mirrored) c = static_cast<char>(c ^ 0x5A);
  EXPECT_NE(stored.find(mirrored), std::string::npos);

  ASSERT_NE(vfs_.Mount(scratch_.Path("m.vfs").c_str(), "\\m", nullptr, 0, true), 0u);
  VFileInfo info{};
  ASSERT_TRUE(vfs_.GetFileInfo("\\m\\whole.txt", &info));
  EXPECT_EQ(info.rwFilterID, kMirrorId);
  bool ok = false;
  EXPECT_EQ(ReadWhole("\\m\\whole.txt", ok), whole);
  EXPECT_TRUE(ok);
  EXPECT_EQ(ReadWhole("\\m\\units.bin", ok), units);
  EXPECT_TRUE(ok);
}

TEST_F(OutsideCodecTest, APackageLoadedWithoutTheRowCannotDecodeIt) {
  const uint32_t root = NewPackage();
  ASSERT_NE(root, 0u);
  ASSERT_TRUE(vfs_.CreateFile(root, "f", false, kMirrorId, 0));
  ASSERT_TRUE(vfs_.FillFile(root, "f", "abc", 3));
  ASSERT_TRUE(vfs_.Unmount(root));
  // The row goes only after Unmount, so the file is written with its codec present and just the
  // later read lacks it.
  RemoveCodec(kMirrorId);

  // Mounting must still succeed; the absent codec may surface only when the file is used.
  ASSERT_NE(vfs_.Mount(scratch_.Path("m.vfs").c_str(), "\\m", nullptr, 0, true), 0u);
  bool ok = true;
  ReadWhole("\\m\\f", ok);
  EXPECT_FALSE(ok);
  // If the read is what failed, ReadWhole has closed the file since, so the close must leave the
  // error code as it was.
  EXPECT_EQ(vfs_.GetErrorCode(), VFS_ERROR_NO_FILTER);
}

}  // namespace
}  // namespace kyrrel::testing
