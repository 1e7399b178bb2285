// Reading an access-sequence file (written by FileSequence): "DATA", then groups of
// {package uuid (16 bytes), count N (4), N name indexes (4 each)}, little-endian, ending
// exactly at the end of the file. Each group becomes one tagFileSequence; groups with
// the same uuid are not merged.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "filesequence.h"

namespace kyrrel {

// One group of a sequence file: the files of one package in recorded order.
struct tagFileSequence {
  PackageUuid uuid{};
  std::vector<uint32_t> fileIndexes;  // in file order
  std::set<uint32_t> indexSet;        // the same values
};

// Appends every group of the sequence file at sequenceFilePath to list. False (with an
// error log naming the file) when the file cannot be opened, sized or read (5 for a
// short read), is empty, does not start with "DATA", or ends inside a group; list is
// then unchanged. A null path is false without a message.
bool ReadBinFile(const char* sequenceFilePath, std::vector<tagFileSequence>& list);

}  // namespace kyrrel
