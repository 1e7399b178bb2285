// Helpers of the package-rebuild tests: sequence files written byte by byte, a package
// with every stored form, and the two properties a rebuilt package must have.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kyrrel/vfs.h"
#include "package_builder.h"
#include "package_reader.h"

namespace kyrrel::testing {

using Uuid = std::array<uint8_t, 16>;

struct SequenceGroup {
  Uuid uuid;
  std::vector<uint32_t> indexes;
};

inline void PutLe32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// "DATA", then {uuid, count, indexes} per group.
inline Bytes SequenceBytes(const std::vector<SequenceGroup>& groups) {
  Bytes bytes = {'D', 'A', 'T', 'A'};
  for (const SequenceGroup& group : groups) {
    bytes.insert(bytes.end(), group.uuid.begin(), group.uuid.end());
    PutLe32(bytes, static_cast<uint32_t>(group.indexes.size()));
    for (const uint32_t index : group.indexes) PutLe32(bytes, index);
  }
  return bytes;
}

inline SequenceItem Item(const std::string& path, const std::string& key = "") {
  SequenceItem item{};
  std::memcpy(item.vfsPath, path.data(), std::min(path.size(), sizeof item.vfsPath - 1));
  std::memcpy(item.key, key.data(), key.size());
  item.keySize = static_cast<uint32_t>(key.size());
  return item;
}

// A package with every stored form, nested and empty folders, an empty file, a deleted
// name and free blocks between the files, so that a rebuild has something to reorder.
struct MixedPackage {
  PackageBuilder builder;
  std::vector<EntryId> files;  // in the order added
  EntryId folder{};            // "\art"
  uint32_t deletedIndex = 0;   // the name record of a deleted entry

  explicit MixedPackage(const std::string& key = "mixed key", Uuid uuid = {0x5E}) {
    builder.SetKey(key);
    builder.Head().uuid = uuid;
    builder.Head().defaultRWFilterID = 1;
    auto content = [](size_t size, uint8_t seed) {
      Bytes bytes(size);
      for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i / 7 + seed * 13 + (i % 5) * seed) & 0x3F);
      return bytes;
    };
    folder = builder.AddDirectory("\\art");
    files.push_back(builder.AddFile("\\art\\a.bin", content(6000, 1)));
    files.push_back(builder.AddFile("\\art\\b.z", content(20000, 2), StoredForm::kZlib));
    files.push_back(builder.AddFile("\\art\\c.zu", content(14000, 3), StoredForm::kZlibUnits, 4096));
    builder.AddFreeBlock(2);
    builder.AddDirectory("\\data");
    builder.AddDirectory("\\data\\deep");
    files.push_back(builder.AddFile("\\data\\deep\\d.lz", content(9000, 4), StoredForm::kLzma));
    files.push_back(builder.AddFile("\\data\\deep\\e.lzu", content(9000, 5), StoredForm::kLzmaUnits, 4096));
    files.push_back(builder.AddEmptyFile("\\data\\empty.dat"));
    builder.AddDirectory("\\data\\nothing");
    builder.AddFreeBlock(1);
    files.push_back(builder.AddFile("\\f.txt", content(300, 6)));
    files.push_back(builder.AddFile("\\g.bin", content(70000, 7)));
    deletedIndex = builder.NameIndex(files.back()) + 1;
    builder.AddDeletedName("\\gone.txt");
  }
};

// The files (live, with data) of a parsed package in data-area order of their first block.
inline std::vector<std::string> FilesByOffset(const ParsedPackage& package) {
  std::vector<std::pair<uint64_t, std::string>> files;
  for (const auto& [path, entry] : package.entries)
    if (entry.firstBlockOffset != 0) files.emplace_back(entry.firstBlockOffset, path);
  std::sort(files.begin(), files.end());
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.second);
  return paths;
}

// Empty when after holds what before holds: the same paths, kinds, codecs, unit sizes,
// contents and stored bytes, and the same header settings and key.
inline std::string ContentDifference(const ParsedPackage& before, const ParsedPackage& after) {
  std::string out;
  if (before.sectorSize != after.sectorSize || before.dataStartOffset != after.dataStartOffset ||
      before.defaultRWFilterID != after.defaultRWFilterID || before.keyHash != after.keyHash)
    out += " header settings;";
  if (before.entries.size() != after.entries.size()) out += " entry count;";
  for (const auto& [path, b] : before.entries) {
    const auto it = after.entries.find(path);
    if (it == after.entries.end()) {
      out += " missing " + path + ";";
      continue;
    }
    const ParsedEntry& a = it->second;
    if (a.attributes != b.attributes || a.rwFilterID != b.rwFilterID || a.unitSize != b.unitSize ||
        a.fileSize != b.fileSize || a.content != b.content || a.stored != b.stored)
      out += " differs " + path + ";";
  }
  return out;
}

// Empty when the rebuilt package lays out the recorded files first, in recorded order,
// each in one block, and every other file after them.
inline std::string OrderProblem(const ParsedPackage& rebuilt, const std::vector<std::string>& recorded) {
  const std::vector<std::string> byOffset = FilesByOffset(rebuilt);
  std::vector<std::string> expected;
  std::set<std::string> seen;
  for (const std::string& path : recorded) {
    const auto it = rebuilt.entries.find(path);
    if (it != rebuilt.entries.end() && it->second.firstBlockOffset != 0 && seen.insert(path).second)
      expected.push_back(path);
  }
  if (byOffset.size() < expected.size() || !std::equal(expected.begin(), expected.end(), byOffset.begin()))
    return "the data area does not start with the recorded files in recorded order";
  for (const auto& [path, entry] : rebuilt.entries)
    if (entry.firstBlockOffset != 0 && entry.blocks.size() != 1) return path + " is not in one block";
  return {};
}

}  // namespace kyrrel::testing
