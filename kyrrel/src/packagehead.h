// A package's header as read from its file: the checks of the layout every writer
// keeps, and the facts of a package as the interface reports them (VFS_INFO). Headers
// are outside input: nothing is allocated from their sizes before these checks pass.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "crc_vfs.h"
#include "kyrrel/vfs.h"
#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

// size bytes at offset lie inside length bytes (no overflow).
inline bool FitsIn(uint64_t offset, uint64_t size, uint64_t length) {
  return offset <= length && size <= length - offset;
}

// The IO of a package path: ZIP_IO for "archive:inner", WindowsIO otherwise.
std::unique_ptr<VFS_IO> MakePackageIO(const std::string& path);

// Opens path read-only, decodes its first 156 bytes and closes it; fileLength (may be
// null) receives the file's length. False with the IO's code, or 5 for a short file.
// The header itself is not checked.
bool ReadHeadFromPath(VFS_IO& io, const std::string& path, VFS_HEAD& head, uint64_t* fileLength);

// The layout a writer keeps, which the engine relies on: sectors of a non-zero
// multiple of 512 bytes, the data area from at least byte 156 up to the FDT, the name
// table right after the FDT, and every table and the data area inside the file. A
// header that breaks it is refused as an invalid package (16).
bool CheckLayout(const VFS_HEAD& head, uint64_t fileLength);

// MD5 of a key's bytes, as a header's keyHash holds it.
Md5Digest KeyHashOf(const char* key, uint32_t keySize);

// The facts of a version-2 package: its header and the payload bytes of its free list.
void FillVfsInfo(const VFS_HEAD& head, uint64_t freeBytes, VFS_INFO& info);
// The facts of a version-1 package (version 0, its codec and key choices, no uuid).
void FillVfsInfo(const VFS_HEAD_V1& head, VFS_INFO& info);

}  // namespace kyrrel
