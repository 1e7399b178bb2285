/*
 * Reads whole entries of a zip archive into memory through minizip. The constructor opens the
 * archive and the destructor closes it; in between, each read selects an entry, checks its record,
 * inflates it and closes it again. The archive handle has one current entry, so a read moves
 * shared state although it is const.
 */
#include "skinarchive.h"

#include <minizip/unzip.h>

namespace Arvendel::View {
namespace {

constexpr int kCaseSensitive = 1;
constexpr uLong kEncryptedFlag = 0x1;

// Closes the entry opened for reading; its result tells whether the checksum matched.
class OpenEntry {
 public:
  explicit OpenEntry(unzFile archive) : m_archive(archive) {}
  ~OpenEntry() {
    if (!m_closed) unzCloseCurrentFile(m_archive);
  }
  OpenEntry(const OpenEntry&) = delete;
  OpenEntry& operator=(const OpenEntry&) = delete;
  bool CloseVerified() {
    // Set before closing, so that the destructor does not close the entry a second time.
    m_closed = true;
    return unzCloseCurrentFile(m_archive) == UNZ_OK;
  }

 private:
  unzFile m_archive;
  bool m_closed = false;
};

}  // namespace

SkinArchive::SkinArchive(const std::string& path) : m_path(path), m_archive(unzOpen64(path.c_str())) {}

SkinArchive::~SkinArchive() {
  if (m_archive != nullptr) unzClose(static_cast<unzFile>(m_archive));
}

std::optional<std::string> SkinArchive::Read(const std::string& name) const {
  const unzFile archive = static_cast<unzFile>(m_archive);
  if (archive == nullptr || name.empty()) return std::nullopt;
  if (unzLocateFile(archive, name.c_str(), kCaseSensitive) != UNZ_OK) return std::nullopt;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return std::nullopt;
  if ((info.flag & kEncryptedFlag) != 0 || info.uncompressed_size > kMaxEntrySize) return std::nullopt;
  if (unzOpenCurrentFile(archive) != UNZ_OK) return std::nullopt;
  OpenEntry entry(archive);

  // One byte more than recorded is asked for, so that data longer than its record shows.
  std::string bytes(static_cast<size_t>(info.uncompressed_size) + 1, '\0');
  size_t filled = 0;
  // One call may return less than asked for. An entry recorded as 10 bytes gets an 11-byte buffer:
  // 10 bytes are filled, the next read returns 0 and the result is cut back to 10.
  while (filled < bytes.size()) {
    const int got = unzReadCurrentFile(archive, bytes.data() + filled, static_cast<unsigned>(bytes.size() - filled));
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  // minizip compares the checksum on closing only when all data has been read, so the size is
  // tested first; after a short read the destructor closes the entry.
  if (filled != info.uncompressed_size || !entry.CloseVerified()) return std::nullopt;
  bytes.resize(filled);
  return bytes;
}

}  // namespace Arvendel::View
