// The structural check of `kyrrel verify`: a version-2 package's header, name table,
// file-table records (decryption and checksum), entries, block chains and free list,
// read from the file itself so that damage is seen as it is and named with its place.
// Names in the findings are printable (control bytes escaped).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kyrrel_tool {

// A live file or folder of the file table, as stored.
struct StoredEntry {
  std::string path;  // UTF-8, from the name table
  bool directory = false;
  uint32_t fileSize = 0;
  uint32_t attributes = 0;
  uint8_t rwFilterID = 0;
};

struct StructureReport {
  // False when the package could not be checked at all (missing, wrong key, version 1).
  bool checkable = true;
  std::string notCheckable;          // why, when not checkable
  bool unfinishedChange = false;     // dirty flag set: the file must not be mounted to read it
  bool cutShort = false;             // the file ends before its tables: nothing to read
  std::vector<std::string> damage;   // each names what is wrong and where
  std::vector<std::string> notes;    // facts that are not damage
  std::vector<StoredEntry> entries;  // the entries whose records decoded, in path order
};

// What the backup of a package with an unfinished change can do: repair it, or not.
std::string BackupState(const std::string& libraryPath);
// A note on a backup file beside a package without an unfinished change, or empty.
std::string LeftOverBackup(const std::string& libraryPath);

// key empty: the built-in default key.
StructureReport CheckStructure(const std::string& libraryPath, const std::string& key);

}  // namespace kyrrel_tool
