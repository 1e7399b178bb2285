// The file table of one loaded package: the name table (every path ever recorded, by
// name index) and the file descriptor table (FDT) of the live entries, linked into the
// directory tree. It parses both at load, answers every lookup by path or name index,
// makes and unlinks entries, and encodes both tables for the save. Where the bytes of
// the files lie and how they are written is the package engine's (VFileSysBase), which
// owns the table and keeps the header's table sizes up to date.
//
// No lock and no file: the engine serialises every call and does the reads and writes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ifilesys.h"
#include "kyrrel/vfs.h"
#include "tools.h"
#include "vfs_format.h"

namespace kyrrel {

class IRWFilter;
class RWFilterMgr;

// One file or directory of a loaded package. Owned by its name-table element. The links
// make the directory tree: children of a directory are kept in FilePathLess order of
// their paths.
struct VFS_FDT_ENTRY_IN_MEM {
  uint32_t nameIndex = 0;
  uint32_t fileSize = 0;
  uint32_t savedSize = 0;             // stored bytes; 0 = no data
  uint32_t attributes = 0;            // VFS_ATTRIBUTE_*
  uint64_t firstBlockOffset = 0;      // 0 = no data
  uint8_t rwFilterID = 0;
  uint32_t compressedUnitSize = 0;    // 0 = one piece
  VFS_FDT_ENTRY_IN_MEM* parent = nullptr;  // null only for the root
  VFS_FDT_ENTRY_IN_MEM* firstChild = nullptr;
  VFS_FDT_ENTRY_IN_MEM* lastChild = nullptr;
  VFS_FDT_ENTRY_IN_MEM* prevSibling = nullptr;
  VFS_FDT_ENTRY_IN_MEM* nextSibling = nullptr;

  bool IsDirectory() const { return (attributes & VFS_ATTRIBUTE_DIRECTORY) != 0; }
  bool IsCompressed() const { return (attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) != 0; }
};

// One name-table record: the full path in the ANSI code page and the live entry that
// carries it (null once the entry is deleted; the name stays).
struct NameTableEntry {
  std::string name;
  std::unique_ptr<VFS_FDT_ENTRY_IN_MEM> entry;
};

// A search over the children of one directory: the next entry to report (null at the end).
class VFSFileIterator final : public IFileIterator {
 public:
  explicit VFSFileIterator(const VFS_FDT_ENTRY_IN_MEM* next) : m_next(next) {}
  const VFS_FDT_ENTRY_IN_MEM* m_next;
};

class FileTable {
 public:
  // The live entries in path order: the order of the FDT on disk.
  using Entries = std::map<std::string_view, VFS_FDT_ENTRY_IN_MEM*, FilePathLessCompare>;

  // ---- Load (filetable.cpp) -------------------------------------------------------------

  // The records of a name table; a name that is not a package path fails (60).
  bool ParseNameTable(const uint8_t* data, uint32_t size);
  // The records of an FDT, decrypted with the filter manager's AES filter, then linked
  // into the tree. REQUIRES: the name table parsed.
  bool ParseFDT(RWFilterMgr& rwFilterMgr, const uint8_t* data, uint32_t size);
  // Ends a load: the names as loaded are counted (the save writes only the later ones),
  // and for a writer the names of deleted entries are kept for reuse.
  void FinishLoad(bool forWriting);
  // Everything a load holds, released.
  void Clear();

  // ---- Lookups (filetable.cpp) ----------------------------------------------------------

  // The entry of a path, or null with last error 42.
  VFS_FDT_ENTRY_IN_MEM* GetEntry(std::string_view path);
  // The live entry of a name index, or null with last error 42.
  VFS_FDT_ENTRY_IN_MEM* GetEntry(uint32_t nameIndex);
  // The entry of a path or null; the last error is left alone.
  VFS_FDT_ENTRY_IN_MEM* FindEntry(std::string_view path);
  // The entry of a file that has no data yet, the one state in which content may be
  // written; null with last error 42 (no entry), 61 (a directory) or 33 (has data).
  VFS_FDT_ENTRY_IN_MEM* GetFileAwaitingData(std::string_view path);
  // The path recorded under a name index (deleted entries included), or null.
  const std::string* GetName(uint32_t nameIndex) const;
  uint32_t GetNameCount() const { return static_cast<uint32_t>(m_nameTable.size()); }
  const Entries& GetEntries() const { return m_vfsFDT; }
  // Fills info from an entry: its last path component, sizes, index, attributes, codec.
  void FillFileInfo(const VFS_FDT_ENTRY_IN_MEM& entry, VFileInfo* info) const;
  // The first child's info and an iterator over the rest; null when the directory has
  // no child (last error untouched) or does not exist (42).
  VFSFileIterator* FindFirstChild(std::string_view parentPath, VFileInfo& info);
  bool FindNextChild(VFSFileIterator* iterator, VFileInfo& info);

  // ---- Changes and save (filetable_write.cpp) -------------------------------------------

  // A new entry, linked into the tree, or null with nothing changed: the checks of
  // VFileSysBase::CreateFile after the read-only one, against the table sizes in head.
  // It takes the name record of a deleted entry with exactly the same path when there
  // is one; nameBytes gets what the name table grows by (0 then).
  VFS_FDT_ENTRY_IN_MEM* CreateEntry(const std::string& path, bool isDirectory, uint32_t rwFilterID,
                                    uint32_t compressedUnitSize, const VFS_HEAD& head, uint32_t& nameBytes);
  // The entry that path may delete (a file or an empty directory, never the root), or
  // null with last error 1, 31, 42 or 32.
  VFS_FDT_ENTRY_IN_MEM* FindDeletable(const std::string& path);
  // Takes entry out of the tree and the lookups; its name record stays for reuse.
  void Unlink(VFS_FDT_ENTRY_IN_MEM* entry);
  // One record per live entry in path order, each encrypted with aes.
  bool EncodeFDT(IRWFilter& aes, std::vector<uint8_t>& fdt) const;
  // The name table: loaded (the bytes as loaded) followed by the names added since.
  bool EncodeNameTable(const std::vector<uint8_t>& loaded, std::vector<uint8_t>& names) const;

 private:
  bool LinkTree();
  // Puts a new entry into its parent's child list at its place in path order.
  void LinkEntry(VFS_FDT_ENTRY_IN_MEM* entry, VFS_FDT_ENTRY_IN_MEM* parent);

  Entries m_vfsFDT;  // keys: names of m_nameTable
  // The same entries hashed: what every lookup by path uses.
  std::unordered_map<std::string_view, VFS_FDT_ENTRY_IN_MEM*, FoldedPathHash, FoldedPathEqual> m_pathIndex;
  std::deque<NameTableEntry> m_nameTable;  // a deque: names never move, so the map keys stay valid
  // Write mode: names that no entry carries (of deleted entries), by their exact text. A
  // new entry with one of these paths takes that record instead of adding one, so that
  // files deleted and made again (a file replaced by a copy, a switch back and forth) do
  // not grow the table, which never shrinks.
  std::unordered_map<std::string_view, uint32_t> m_deletedNames;
  uint32_t m_loadedNameCount = 0;  // names in the name table as loaded
};

}  // namespace kyrrel
