// Test-only reading of a package file straight from the format's tables: its own
// little-endian parsing plus the reference codecs, and nothing of the library. Tests
// use it to check, independently of the engine's reader, what the engine wrote.
// Anything malformed throws std::runtime_error.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "reference_codecs.h"

namespace kyrrel::testing {

struct ParsedEntry {
  std::string path;
  uint32_t nameIndex = 0;
  uint32_t fileSize = 0;
  uint32_t savedSize = 0;
  uint32_t attributes = 0;
  uint64_t firstBlockOffset = 0;
  uint8_t rwFilterID = 0;
  uint32_t unitSize = 0;
  std::vector<std::array<uint64_t, 2>> blocks;  // {offset, sectorCount} along the chain
  Bytes stored;   // the stored bytes along the chain
  Bytes content;  // decoded with the reference codecs
};

struct ParsedPackage {
  uint32_t version = 0;
  uint32_t sectorSize = 0;
  uint64_t dataStartOffset = 0;
  uint64_t fblFirstBlockOffset = 0;
  uint64_t fdtOffset = 0;
  uint32_t fdtSize = 0;
  uint64_t nameTableOffset = 0;
  uint32_t nameTableSize = 0;
  uint8_t defaultRWFilterID = 0;
  std::array<uint8_t, 16> keyHash{};
  std::array<uint8_t, 16> uuid{};
  uint8_t dirtyFlag = 0;
  std::vector<std::string> names;               // name table in order (UTF-8)
  std::vector<uint32_t> recordOrder;            // name indexes in FDT record order
  std::map<std::string, ParsedEntry> entries;   // by path
  std::vector<std::array<uint64_t, 2>> freeList;  // {offset, sectorCount} in list order
};

// Parses a whole version-2 package file whose FDT is encrypted with key. Checks the
// invariants every writer keeps (header layout, record size 55, CRCs, file end).
ParsedPackage ParsePackage(const Bytes& file, std::string_view key);

}  // namespace kyrrel::testing
