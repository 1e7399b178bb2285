// The crash protection of a package loaded for writing: the backup file of its
// metadata as it was at load time (next to the package, "<name>_VFS_BAK.tmp"), the
// header's dirty flag, and the repair that puts a package whose writer did not finish
// back as it was loaded. No lock: the owner's covers it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "freeblocklist.h"
#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

// Writes the dirty flag (byte 89 of a header) and forces it to the disk.
bool SetDirtyFlag(VFS_IO& io, IOHandle file, uint8_t value);

class BackupFile {
 public:
  // The backup of the package at packagePath.
  void SetPackage(const std::string& packagePath);

  // Writes the backup: the header (its byte 89 stays 1 until everything else is on
  // disk, so a backup cut short is never used), the FDT and name table bytes, the free
  // list; then gives it the hidden attribute. From the first byte on, the file is this
  // object's to delete.
  bool Write(const VFS_HEAD& head, const std::vector<uint8_t>& fdt, const std::vector<uint8_t>& nameTable,
             const FreeBlockList::Blocks& freeBlocks);
  // Deletes the backup this object wrote, if any. A reader, or a writer that failed
  // before writing its backup, never takes away another writer's.
  void Discard();
  // Forgets the backup without deleting it (a failed save keeps it for the next load).
  void Keep();

  // Puts the backup's metadata back into the package. The backup is outside input as
  // much as the package: its header must have the package layout, its parts must lie
  // inside it, and when the package header can still be read the backup must belong to
  // this package (same uuid, sector size and data start). Nothing is written outside the
  // package's data area, except the tables, which start inside the file.
  bool Repair();

 private:
  std::string m_packagePath;
  std::string m_path;
  bool m_owned = false;
};

}  // namespace kyrrel
