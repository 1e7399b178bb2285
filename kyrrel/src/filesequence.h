// Records which package files were opened, in the order of their first opening, and
// writes them as an access-sequence file: "DATA", then groups of {package uuid, count,
// name indexes}. No lock: the owner (VFSHelper) serialises every call.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kyrrel {

using PackageUuid = std::array<uint8_t, 16>;

class FileSequence {
 public:
  // Records one opening; a file already recorded is not recorded again. Packages are
  // numbered in order of first appearance with 8 bits: files of a 257th package are
  // not recorded (they must never be written under another package's uuid).
  void Add(const PackageUuid& uuid, uint32_t fileIndex);
  void Reset();
  size_t Count() const { return m_accesses.size(); }

  // Writes the recorded accesses to path (created or replaced). groupByPackage puts all
  // files of a package into one group (packages in order of first appearance, files in
  // access order); otherwise every run of one package's files is its own group. The
  // magic is written last, so an interrupted file is refused by every reader.
  bool WriteFile(const std::string& outputFilePath, bool groupByPackage) const;

 private:
  struct FileInfo {
    uint8_t vfsIndex;
    uint32_t fileIndex;
  };

  std::vector<FileInfo> m_accesses;
  // By vfsIndex, one bit per name index recorded: every open asks, so the test is an
  // indexed bit rather than a tree search. A package's bits reach only as far as the
  // highest name index recorded, which its loaded name table bounds.
  std::vector<std::vector<bool>> m_seen;
  std::map<PackageUuid, uint8_t> m_vfsIndexes;  // std::array compares bytes as unsigned
  std::vector<PackageUuid> m_uuids;             // by vfsIndex
};

}  // namespace kyrrel
