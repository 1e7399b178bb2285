// The skin archive reader against archives written here with minizip's writer, intact
// and damaged.
#include "skinarchive.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tempfolder.h"

namespace Arvendel::View {
namespace {

// Builds small zip archives, damages chosen bytes in them and checks what the skin archive reader
// returns. WriteZip makes an intact archive from a list of entries; ReadAll and WriteAll carry its
// bytes through memory, where RecordSize and DamageData alter one named entry. The reader must
// give back the exact bytes of an entry or nullopt, so an empty entry and a missing one stay
// distinct. Method 0 in an entry means stored, and a null password means unencrypted.
struct Entry {
  std::string name;
  std::string bytes;
  int method = Z_DEFLATED;
  const char* password = nullptr;
};

// The ASSERT macros return from this helper only, so after a failure here the calling test still
// runs on.
void WriteZip(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zip, nullptr);
  for (const Entry& entry : entries) {
    zip_fileinfo info{};
    // minizip takes the checksum up front because encryption needs it; it matters only for the
    // entry with a password.
    const uLong crc =
        crc32(0, reinterpret_cast<const Bytef*>(entry.bytes.data()), static_cast<uInt>(entry.bytes.size()));
    // Negative window bits select raw deflate without a zlib header, which is the form zip entries
    // hold.
    ASSERT_EQ(zipOpenNewFileInZip3_64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, entry.method,
                                      Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY,
                                      entry.password, crc, 0),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Zip headers store numbers with the lowest byte first: 10 becomes 0A 00 00 00. The four bytes at
// that offset must already exist, as they are overwritten and nothing is appended.
void PutLe32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Sets the uncompressed size recorded for name in its local and its central header.
void RecordSize(std::string& archive, const std::string& name, uint32_t size) {
  // Each tuple holds a header's signature and the offsets of its uncompressed size, name length
  // and name. Both headers are changed so that they agree, whichever one a reader consults.
  for (const auto& [signature, sizeAt, nameLengthAt, nameAt] :
       {std::tuple{std::string("PK\x03\x04", 4), 22, 26, 30}, std::tuple{std::string("PK\x01\x02", 4), 24, 28, 46}}) {
    for (size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
      // The length is two bytes, low byte first: 0C 00 gives 12 for "main/main.ui". The casts to
      // uint8_t stop a byte of 0x80 or more from being sign-extended.
      const size_t length = static_cast<uint8_t>(archive[at + nameLengthAt]) |
                            static_cast<size_t>(static_cast<uint8_t>(archive[at + nameLengthAt + 1])) << 8;
      if (archive.compare(at + nameAt, length, name) == 0) PutLe32(archive, at + sizeAt, size);
    }
  }
}

// Flips a byte of the stored data of name.
void DamageData(std::string& archive, const std::string& name) {
  const std::string signature("PK\x03\x04", 4);
  for (size_t at = archive.find(signature); at != std::string::npos; at = archive.find(signature, at + 1)) {
    const size_t nameLength = static_cast<uint8_t>(archive[at + 26]) | static_cast<uint8_t>(archive[at + 27]) << 8;
    const size_t extraLength = static_cast<uint8_t>(archive[at + 28]) | static_cast<uint8_t>(archive[at + 29]) << 8;
    if (archive.compare(at + 30, nameLength, name) == 0) {
      // Data follows the 30 fixed bytes, the name and the extra field. For a 12-byte name without
      // an extra field it starts at 42, and the byte changed is 43. The headers keep their values,
      // so only the content is wrong.
      archive[at + 30 + nameLength + extraLength + 1] ^= 0x55;
      return;
    }
  }
  FAIL() << "no entry " << name;
}

// Each test gets its own temporary folder, so archives of the same name in different tests do not
// meet.
class SkinArchiveTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return m_folder.Path() + "/" + name; }

  standin::TempFolder m_folder{"skinarchive"};
};

const std::string kLayout = "<ui version=\"4.0\"><widget class=\"QWidget\" name=\"w\"/></ui>\n";
const std::string kImage(3000, '\x89');

TEST_F(SkinArchiveTest, ReadsStoredAndDeflatedEntriesByTheirExactNames) {
  WriteZip(Path("res.zip"), {{"main/main.ui", kLayout}, {"main/pic.png", kImage, 0}, {"empty", ""}});
  const SkinArchive archive(Path("res.zip"));
  ASSERT_TRUE(archive.IsOpen());
  EXPECT_EQ(archive.Read("main/main.ui"), kLayout);
  EXPECT_EQ(archive.Read("main/pic.png"), kImage);
  EXPECT_EQ(archive.Read("empty"), "");
  // Near misses of an existing name: other case, a backslash, a leading slash, the folder alone
  // and the empty name. None may be matched loosely.
  for (const char* missing : {"Main/main.ui", "main\\main.ui", "/main/main.ui", "main", "", "alert/alert.ui"}) {
    EXPECT_EQ(archive.Read(missing), std::nullopt) << missing;
  }
}

TEST_F(SkinArchiveTest, RefusesWhatCannotBeReadWhole) {
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  };
  // The layout is 58 bytes long, so the last two cases record 10 and 59: one too small, one too
  // large by a single byte.
  const Case cases[] = {
      {"data that does not match its checksum", [](std::string& zip) { DamageData(zip, "main/main.ui"); }},
      {"a recorded size above the limit",
       [](std::string& zip) { RecordSize(zip, "main/main.ui", SkinArchive::kMaxEntrySize + 1); }},
      {"data longer than its recorded size", [](std::string& zip) { RecordSize(zip, "main/main.ui", 10); }},
      {"data shorter than its recorded size",
       [](std::string& zip) { RecordSize(zip, "main/main.ui", static_cast<uint32_t>(kLayout.size() + 1)); }},
  };
  WriteZip(Path("intact.zip"), {{"main/main.ui", kLayout}, {"icon.png", kImage}});
  for (const Case& test : cases) {
    // Every case starts again from the intact bytes, so damage does not add up.
    std::string bytes = ReadAll(Path("intact.zip"));
    test.damage(bytes);
    WriteAll(Path("damaged.zip"), bytes);
    const SkinArchive archive(Path("damaged.zip"));
    // The archive must still open, which shows that the refusal below comes from reading the entry
    // and not from opening the file.
    ASSERT_TRUE(archive.IsOpen()) << test.what;
    EXPECT_EQ(archive.Read("main/main.ui"), std::nullopt) << test.what;
    EXPECT_EQ(archive.Read("icon.png"), kImage) << test.what << ": the other entry stays readable";
  }

  WriteZip(Path("encrypted.zip"), {{"main/main.ui", kLayout, Z_DEFLATED, "secret"}});
  EXPECT_EQ(SkinArchive(Path("encrypted.zip")).Read("main/main.ui"), std::nullopt);
}

TEST_F(SkinArchiveTest, AMissingOrForeignFileIsNoArchive) {
  WriteAll(Path("text.zip"), "not an archive at all");
  // The last path is the folder itself, which exists but is not a file.
  for (const std::string& path : {Path("absent.zip"), Path("text.zip"), m_folder.Path()}) {
    const SkinArchive archive(path);
    EXPECT_FALSE(archive.IsOpen()) << path;
    EXPECT_EQ(archive.Read("main/main.ui"), std::nullopt) << path;
  }
}

}  // namespace
}  // namespace Arvendel::View
