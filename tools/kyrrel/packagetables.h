// A package's tables read straight from its file through the library's IO layer and
// format codecs, without loading it: what `info` reports, the stored sizes `ls` shows,
// and what `verify` checks, which must see a damaged package as it is. Every size and
// offset of the file is checked against the file's length before it is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel_tool {

// A package file (or "archive.zip:inner.vfs") opened for reading.
class PackageFile {
 public:
  PackageFile() = default;
  ~PackageFile();
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;

  // False with the library's last error set.
  bool Open(const std::string& path);
  uint64_t Length() const { return m_length; }
  // Exactly size bytes at offset; false when the file ends first or the read fails.
  bool ReadAt(uint64_t offset, void* buffer, uint32_t size);
  // True when [offset, offset + size) lies inside the file.
  bool Holds(uint64_t offset, uint64_t size) const { return offset <= m_length && size <= m_length - offset; }

 private:
  std::unique_ptr<kyrrel::VFS_IO> m_io;
  kyrrel::IOHandle m_file = nullptr;
  uint64_t m_length = 0;
};

enum class HeadKind { kTooShort, kNotAPackage, kVersion1, kVersion2, kUnknownVersion };

struct PackageHead {
  HeadKind kind = HeadKind::kTooShort;
  kyrrel::VFS_HEAD head;      // for kVersion2
  kyrrel::VFS_HEAD_V1 headV1; // for kVersion1
};

PackageHead ReadHead(PackageFile& file);

// What is wrong with the length of the file, or empty: "shorter than a package header
// (N bytes)", or "truncated (N of M bytes)" for a version-2 header whose tables end past
// the end of the file. The library reports both as a header it does not know.
std::string ShortFileProblem(const PackageFile& file, const PackageHead& head);

// One FDT record as found in the file.
struct FdtRecord {
  uint64_t fileOffset = 0;   // of the record's head
  bool decrypted = false;    // the AES form decoded
  bool crcMatches = false;
  kyrrel::VFS_FDT_ENTRY entry;  // meaningful when decrypted
};

struct PackageTables {
  std::vector<std::string> names;  // UTF-8, in name-table order (deleted names included)
  bool namesComplete = false;      // the whole name table parsed
  std::vector<FdtRecord> records;  // in file order
  bool recordsComplete = false;    // the walk reached the end of the FDT
  uint64_t badRecordOffset = 0;    // where the walk stopped, when it did not
};

// True when key (empty: the built-in default key) is the one the header's hash names.
bool KeyMatches(const kyrrel::VFS_HEAD& head, const std::string& key);

// The name table and the FDT records of a version-2 package whose tables lie inside the
// file (decrypted with key). What cannot be read is left out and marked incomplete.
PackageTables ReadTables(PackageFile& file, const kyrrel::VFS_HEAD& head, const std::string& key);

// "none", "zlib", "lzma" for a file's rwFilterID.
const char* FilterName(uint8_t rwFilterID);

}  // namespace kyrrel_tool
