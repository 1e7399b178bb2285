// Rebuilding packages in recorded access order. A package is copied into "<package>.new"
// through a private VFSHelper: first the files its group of the sequence file names, in
// that order, then every other entry; stored bytes move unchanged, so contents,
// compression and key stay as they were. The new package then replaces the old one in
// one rename, so that the path names the old package or the rebuilt one at every
// moment, also when the process dies half-way. The rebuilt package has a new uuid:
// sequence and file-set files recorded before no longer match it.
#pragma once

#include <cstdint>
#include <vector>

#include "kyrrel/vfs.h"
#include "sequencefile.h"

namespace kyrrel {

class VFSHelper;

// Rebuilds the package of one item with the first group of list whose uuid is the
// package's. The package's exclusive write lock is held from the start to the
// replacement: a package that another writer holds is not touched (last error 4).
// Indexes that name no live file (deleted entries, folders, indexes past the name
// table) are skipped with a trace line; an index named twice is copied once. False
// with an error log when the item is malformed (a path without a terminator in its 512
// bytes, or a key longer than 32 bytes: last error 1), the package cannot be mounted,
// no group matches, or a copy, the save or the replacement fails; the package at
// item.vfsPath is then unchanged and "<package>.new" is gone.
// REQUIRES: instance is initialised and used by this thread only.
bool SequencePackage(VFSHelper& instance, const SequenceItem& item, const std::vector<tagFileSequence>& list);

// What the export SequenceVFS does: reads the sequence file and rebuilds every item's
// package with a private, initialised VFSHelper (50 MiB cache). True when at least one
// package was rebuilt. A null path, null items or count 0: error log, last error 1, false.
bool SequencePackages(const char* sequenceFilePath, const SequenceItem* items, uint32_t count);

}  // namespace kyrrel
