// In-place conversion of a version-1 package to version 2: the version-1 file table is
// read and rebuilt as a version-2 FDT and name table, a new header is written, every
// data and free block is retagged, and the new tables are written where the old FDT
// began. File data is neither moved nor recompressed. The package must not be loaded
// or mounted by anyone while this runs; nothing here takes a lock.
#pragma once

#include <cstdint>
#include <string>

#include "kyrrel/vfs.h"

namespace kyrrel {

// Converts the version-1 package at path. wideNames: the version-1 names are UTF-16LE.
// key/keySize: the key of a package whose version-1 FDT is AES-encrypted (it becomes
// the version-2 key; null or 0 means the built-in default); otherwise the version-2 key
// is the built-in default. progress may be null. A damaged version-1 package is refused
// before anything is written; only a failing write leaves it unusable.
// REQUIRES: path is not empty.
bool UpgradeToVer2(const std::string& path, bool wideNames, const char* key, uint32_t keySize,
                   IUpgradeProgress* progress);

// What UpgradeToVer2 reads before it writes: the header and the version-1 file table,
// every name decoded as wideNames says. True when the conversion would get past them;
// false with the error it would stop on (38 for a name that is not text in that coding
// or holds a NUL byte, 21 for two entries that come out as one path). Changes nothing.
// REQUIRES: path is not empty.
bool CheckVersion1Tables(const std::string& path, bool wideNames, const char* key, uint32_t keySize);

}  // namespace kyrrel
