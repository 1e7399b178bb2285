/*
 * Reads a package's header, name table and file-table records straight from its file, without
 * mounting it. PackageFile owns the IO object and the open handle; ReadHead decodes the header
 * through it, and ShortFileProblem, KeyMatches and ReadTables work from that header. Every read
 * passes through ReadAt, which refuses a range outside the length taken by Open. Problems come
 * back as kinds, flags or texts in the results, so a damaged package still yields what could be
 * read.
 */
#include "packagetables.h"

#include <algorithm>
#include <cstring>

#include "aesfilter.h"
#include "buffer.h"
#include "codectable.h"
#include "config.h"
#include "crc_vfs.h"
#include "tools.h"
#include "vfs_def.h"
#include "windowsio.h"
#include "zip_io.h"

namespace kyrrel_tool {

PackageFile::~PackageFile() {
  // The handle goes back to the IO object that opened it; m_io is still alive here because members
  // are destroyed after this body.
  if (m_file != nullptr) m_io->CloseFile(m_file);
}

bool PackageFile::Open(const std::string& path) {
  if (kyrrel::IsInZipFile(path))
    m_io = std::make_unique<kyrrel::ZIP_IO>();
  else
    m_io = std::make_unique<kyrrel::WindowsIO>();
  m_file = m_io->OpenFile(path, true, false, kyrrel::kOpenExisting);
  if (m_file == nullptr) return false;
  const int64_t length = m_io->GetFileSize(m_file);
  // The handle stays set on this path and the destructor closes it; m_length stays 0.
  if (length < 0) return false;
  m_length = static_cast<uint64_t>(length);
  return true;
}

bool PackageFile::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  // Holds subtracts instead of adding, so a huge offset cannot wrap: with length 100, offset 90
  // and size 20, it finds 20 > 10 and refuses.
  if (!Holds(offset, size)) return false;
  uint32_t got = 0;
  return m_io->ReadFileAt(m_file, offset, buffer, size, &got) && got == size;
}

PackageHead ReadHead(PackageFile& file) {
  PackageHead result;
  uint8_t bytes[kyrrel::VFS_HEAD_SIZE];
  // Returning early leaves kind at its default, kTooShort.
  if (!file.ReadAt(0, bytes, sizeof bytes)) return result;
  // Both layouts are decoded from the same bytes before the kind is known; only the one that
  // matches kind has meaning.
  kyrrel::DecodeHead(bytes, sizeof bytes, result.head);
  kyrrel::DecodeHeadV1(bytes, sizeof bytes, result.headV1);
  if (!kyrrel::HasMagic(result.head.magic))
    result.kind = HeadKind::kNotAPackage;
  else if (result.head.version == 0)
    result.kind = HeadKind::kVersion1;
  else if (result.head.version == 1)
    result.kind = HeadKind::kUnknownVersion;
  else
    result.kind = HeadKind::kVersion2;
  return result;
}

std::string ShortFileProblem(const PackageFile& file, const PackageHead& head) {
  if (head.kind == HeadKind::kTooShort)
    return "shorter than a package header (" + std::to_string(file.Length()) + " bytes)";
  if (head.kind != HeadKind::kVersion2) return "";
  const kyrrel::VFS_HEAD& h = head.head;
  // The sum stops at UINT64_MAX: a damaged offset of UINT64_MAX - 10 with size 20 would otherwise
  // wrap to 9 and pass as lying inside the file.
  const auto endOf = [](uint64_t offset, uint64_t size) { return offset > UINT64_MAX - size ? UINT64_MAX : offset + size; };
  // Either table may come last, so the larger end counts: ends of 900 and 1200 in a file of 1000
  // bytes give "truncated (1000 of 1200 bytes)".
  const uint64_t end = std::max(endOf(h.fdtOffset, h.fdtSize), endOf(h.nameTableOffset, h.nameTableSize));
  if (end <= file.Length()) return "";
  return "truncated (" + std::to_string(file.Length()) + " of " + std::to_string(end) + " bytes)";
}

bool KeyMatches(const kyrrel::VFS_HEAD& head, const std::string& key) {
  kyrrel::Md5Digest digest{};
  if (key.empty())
    kyrrel::Md5(kyrrel::DefaultKey(), kyrrel::kDefaultKeySize, digest);
  else
    kyrrel::Md5(key.data(), key.size(), digest);
  return std::memcmp(digest.data(), head.keyHash, digest.size()) == 0;
}

PackageTables ReadTables(PackageFile& file, const kyrrel::VFS_HEAD& head, const std::string& key) {
  // The reads and decoding below may set the library's last error; the caller's is kept.
  kyrrel::LastErrorKeeper keeper;
  PackageTables tables;
  std::vector<uint8_t> bytes;
  // A name table that cannot be read only leaves namesComplete false; the records are still tried.
  if (file.Holds(head.nameTableOffset, head.nameTableSize)) {
    bytes.resize(head.nameTableSize);
    if (bytes.empty() || file.ReadAt(head.nameTableOffset, bytes.data(), head.nameTableSize))
      tables.namesComplete = kyrrel::ParseNameTable(bytes.data(), bytes.size(), tables.names);
  }
  if (!file.Holds(head.fdtOffset, head.fdtSize)) return tables;
  bytes.resize(head.fdtSize);
  if (!bytes.empty() && !file.ReadAt(head.fdtOffset, bytes.data(), head.fdtSize)) return tables;
  kyrrel::AESFilter aes;
  // When the key is refused the walk still runs, so each record is listed with its offset but with
  // decrypted false.
  const bool keyed = key.empty() ? aes.SetKey(kyrrel::DefaultKey(), kyrrel::kDefaultKeySize)
                                 : aes.SetKey(key.data(), static_cast<uint32_t>(key.size()));
  kyrrel::FdtRecordWalker walker(bytes.data(), bytes.size());
  kyrrel::FdtRecordView view;
  kyrrel::Buffer plain;
  // Follows the end of the last record walked, which is where a broken one begins: with the table
  // at 1000 and a first record of 80 bytes in all, a bad second record is reported at 1080.
  uint64_t next = head.fdtOffset;
  while (walker.Next(view)) {
    FdtRecord& record = tables.records.emplace_back();
    record.fileOffset = head.fdtOffset + view.offset;
    next = record.fileOffset + kyrrel::VFS_FDT_RECORD_HEAD_SIZE + view.cipherSize;
    record.decrypted = keyed && aes.Decode(view.cipher, view.cipherSize, plain, kyrrel::VFS_FDT_RECORD_MAX_SIZE) &&
                       kyrrel::DecodeFdtEntry(plain.GetData(), plain.GetDataSize(), record.entry);
    // The checksum covers the decrypted bytes, so it is tested only after decoding. A record can
    // decode and still fail it; the two flags must be looked at separately.
    record.crcMatches =
        record.decrypted && kyrrel::Crc32(plain.GetData(), plain.GetDataSize()) == view.storedCrc;
  }
  tables.recordsComplete = !walker.Failed();
  if (walker.Failed()) tables.badRecordOffset = next;
  return tables;
}

const char* FilterName(uint8_t rwFilterID) {
  if (rwFilterID == RWFILTER_ID_NONE) return "none";
  const std::optional<kyrrel::CodecRow> codec = kyrrel::FindCodec(rwFilterID);
  // A codec that is in the table but not marked for files is "unknown" too, like an ID that is not
  // there.
  return codec && codec->fileCodec ? codec->name : "unknown";
}

}  // namespace kyrrel_tool
