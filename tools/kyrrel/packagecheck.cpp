/*
 * Examines the structure of a package file and gathers the findings in a StructureReport, which
 * separates damage, harmless notes and reasons why no check was possible. CheckStructure opens the
 * file, sorts out by its header what cannot be examined, and hands the rest to StructureCheck.
 * That class goes from the header's layout to the records of the file table, then along the block
 * chains and at last over the sectors they cover. Each stage relies on what the one before
 * established, so the order matters. Two helpers word what the package's backup means for the
 * user.
 */
#include "packagecheck.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "codectable.h"
#include "libraryerrors.h"
#include "packagetables.h"
#include "printable.h"
#include "tools.h"
#include "vfs_def.h"

namespace kyrrel_tool {
namespace {

using kyrrel::VFS_FDT_ENTRY;
using kyrrel::VFS_HEAD;

std::string At(uint64_t offset) { return " (at byte " + std::to_string(offset) + ")"; }

// One block of a chain or of the free list, and whom it belongs to.
struct BlockUse {
  // The use covers offset up to but not including end, so two blocks that merely touch do not
  // overlap.
  uint64_t offset;
  uint64_t end;
  std::string owner;
};

// Call CheckLayout first, and CheckTables only if it returned true: the later arithmetic needs a
// sector size other than 0 and tables that lie in order. The file, the header and the report are
// held by reference and must outlive the object.
class StructureCheck {
 public:
  StructureCheck(PackageFile& file, const VFS_HEAD& head, StructureReport& report)
      : m_file(file), m_head(head), m_report(report) {}

  // False when the layout is too broken to look further.
  bool CheckLayout() {
    const VFS_HEAD& h = m_head;
    // Zero is tested first because the sector size is a divisor further down.
    if (h.sectorSize == 0 || h.sectorSize % 512 != 0)
      return Damage("header: sector size " + std::to_string(h.sectorSize) + " is not a non-zero multiple of 512");
    if (h.dataStartOffset < kyrrel::VFS_HEAD_SIZE)
      return Damage("header: the data area starts inside the header" + At(h.dataStartOffset));
    // Has to end the check here: the offsets are unsigned, so the subtraction on the next line
    // would wrap to a huge number.
    if (h.fdtOffset < h.dataStartOffset) return Damage("header: the file table lies before the data area" + At(h.fdtOffset));
    // Noted without returning, since the tables can still be read. m_dataAreaOk then stays false,
    // and CheckTables leaves out the chains, whose offsets are counted in sectors.
    if ((h.fdtOffset - h.dataStartOffset) % h.sectorSize != 0)
      Damage("header: the data area is not a whole number of sectors");
    if (h.nameTableOffset != h.fdtOffset + h.fdtSize)
      Damage("header: the name table" + At(h.nameTableOffset) + " does not follow the file table");
    if (!m_file.Holds(h.fdtOffset, h.fdtSize)) return Damage("header: the file table runs past the end of the file");
    if (!m_file.Holds(h.nameTableOffset, h.nameTableSize))
      return Damage("header: the name table runs past the end of the file");
    const uint64_t end = h.nameTableOffset + h.nameTableSize;
    // The upgrade from version 1 leaves the old file table's tail after the new tables,
    // and readers never look there; the next save cuts the file at its tables.
    if (m_file.Length() > end)
      m_report.notes.push_back("the file goes on " + std::to_string(m_file.Length() - end) +
                               " bytes past the end of its name table (unused; the next save cuts them off)");
    m_dataAreaOk = (h.fdtOffset - h.dataStartOffset) % h.sectorSize == 0;
    return true;
  }

  void CheckTables(const PackageTables& tables) {
    // Damaged tables do not stop the check; the names and records that could be read are still
    // examined.
    if (!tables.namesComplete)
      Damage("name table: the record after name " + std::to_string(tables.names.size()) + " is damaged");
    if (!tables.recordsComplete) Damage("file table: a record with a bad size" + At(tables.badRecordOffset));
    // The keys are views of the strings in tables.names and the values point into tables.records,
    // so the map is valid only as long as tables is.
    std::map<std::string_view, const VFS_FDT_ENTRY*, kyrrel::FilePathLessCompare> live;
    for (size_t k = 0; k < tables.records.size(); ++k) {
      const FdtRecord& record = tables.records[k];
      const std::string where = "file table: record " + std::to_string(k) + At(record.fileOffset);
      // A record has to pass decryption, checksum, name index and uniqueness, in that order,
      // before its fields are looked at. One that fails is reported once and left out of live, so
      // it causes no further messages about its contents.
      if (!record.decrypted) {
        Damage(where + " cannot be decrypted");
        continue;
      }
      if (!record.crcMatches) {
        Damage(where + ": checksum mismatch");
        continue;
      }
      const VFS_FDT_ENTRY& entry = record.entry;
      if (entry.nameIndex >= tables.names.size()) {
        Damage(where + " names no name (index " + std::to_string(entry.nameIndex) + " of " +
               std::to_string(tables.names.size()) + ")");
        continue;
      }
      const std::string& path = tables.names[entry.nameIndex];
      if (!live.emplace(path, &entry).second) {
        Damage(where + ": " + Printable(path) + " is in the table twice");
        continue;
      }
      CheckEntry(Printable(path), entry);
    }
    // Runs after all records are in the map, because a folder's record may come later in the table
    // than those of its files.
    for (const auto& [path, entry] : live) {
      m_report.entries.push_back({std::string(path), entry->attributes == VFS_ATTRIBUTE_DIRECTORY, entry->fileSize,
                                  entry->attributes, entry->rwFilterID});
      // The root is the one path that needs no folder above it.
      if (path == "\\") continue;
      const std::string parent = kyrrel::GetParentPath(path);
      const auto it = live.find(parent);
      if (parent.empty() || it == live.end() || (it->second->attributes & VFS_ATTRIBUTE_DIRECTORY) == 0)
        Damage(Printable(path) + ": its folder " + (parent.empty() ? std::string("?") : Printable(parent)) +
               " is missing");
    }
    if (!m_dataAreaOk) return;
    // Only entries with both a first block and stored bytes have a chain to follow; if just one of
    // the two is there, CheckEntry has already reported it. The free list goes into the same list
    // of uses, so a block that is both free and in a file shows up as an overlap.
    for (const auto& [path, entry] : live)
      if (entry->firstBlockOffset != 0 && entry->savedSize != 0)
        WalkChain(Printable(path), entry->firstBlockOffset, entry->savedSize);
    if (m_head.fblFirstBlockOffset != 0) WalkChain("the free list", m_head.fblFirstBlockOffset, 0);
    CheckOverlaps();
  }

 private:
  // Always returns false, so that CheckLayout can report and give up in one statement.
  bool Damage(std::string text) {
    m_report.damage.push_back(std::move(text));
    return false;
  }

  void CheckEntry(const std::string& path, const VFS_FDT_ENTRY& entry) {
    const uint32_t attributes = entry.attributes;
    if (attributes == VFS_ATTRIBUTE_DIRECTORY) {
      if (entry.firstBlockOffset != 0 || entry.savedSize != 0 || entry.fileSize != 0)
        Damage(path + ": a folder with data");
      return;
    }
    if (attributes != VFS_ATTRIBUTE_PLAIN_FILE && attributes != VFS_ATTRIBUTE_COMPRESSED_FILE) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%x", attributes);
      Damage(path + ": unknown attributes " + hex);
      return;
    }
    if (attributes == VFS_ATTRIBUTE_COMPRESSED_FILE && !kyrrel::IsFileCodec(entry.rwFilterID))
      Damage(path + ": unknown codec " + std::to_string(entry.rwFilterID));
    if (entry.compressedUnitSize % 4096 != 0)
      Damage(path + ": compression unit " + std::to_string(entry.compressedUnitSize) + " is not a multiple of 4096");
    // True when exactly one of the two is zero. The branches after it can therefore take both as
    // zero or both as set; an empty file, with all three fields zero, passes.
    if ((entry.savedSize == 0) != (entry.firstBlockOffset == 0))
      Damage(path + (entry.savedSize == 0 ? ": a first block but no stored bytes" : ": stored bytes but no first block"));
    else if (entry.savedSize == 0 && entry.fileSize != 0)
      Damage(path + ": " + std::to_string(entry.fileSize) + " bytes long but nothing stored");
    else if (attributes == VFS_ATTRIBUTE_PLAIN_FILE && entry.savedSize != 0 && entry.savedSize != entry.fileSize)
      Damage(path + ": an uncompressed file whose stored size differs from its size");
  }

  // Follows a chain from first. limit: the stored bytes it must hold (0: the free list,
  // which ends where its last block says).
  void WalkChain(const std::string& owner, uint64_t first, uint64_t limit) {
    const VFS_HEAD& h = m_head;
    // Without this set, a free list that leads back to itself would be followed forever, as it has
    // no byte limit to stop it.
    std::unordered_set<uint64_t> visited;
    uint64_t capacity = 0;
    for (uint64_t offset = first; offset != 0;) {
      const std::string where = owner + ": block" + At(offset);
      // The range is tested before the subtraction so that it cannot wrap. With a data area
      // starting at 4096 and sectors of 4096 bytes, 8192 is a valid block and 10000 is not, since
      // 5904 is no multiple of 4096.
      if (offset < h.dataStartOffset || offset >= h.fdtOffset || (offset - h.dataStartOffset) % h.sectorSize != 0) {
        Damage(where + " is not a sector of the data area");
        return;
      }
      if (!visited.insert(offset).second) {
        Damage(owner + ": the chain comes back to the block" + At(offset));
        return;
      }
      uint8_t bytes[kyrrel::VFS_DATA_BLOCK_HEAD_SIZE];
      kyrrel::DataBlockHead block;
      if (!m_file.ReadAt(offset, bytes, sizeof bytes) || !kyrrel::DecodeBlockHead(bytes, sizeof bytes, block)) {
        Damage(where + " cannot be read");
        return;
      }
      if (!kyrrel::HasDataTag(block)) {
        Damage(where + " has no \"data\" tag");
        return;
      }
      // Widened before multiplying: in 32 bits, 1,048,577 sectors of 4096 bytes would wrap to 4096
      // and pass the next test. That test compares with the space left, which cannot wrap because
      // offset is below fdtOffset.
      const uint64_t size = static_cast<uint64_t>(block.sectorCount) * h.sectorSize;
      if (block.sectorCount == 0 || size > h.fdtOffset - offset) {
        Damage(where + " spans " + std::to_string(block.sectorCount) + " sectors, past the data area");
        return;
      }
      // Recorded at once, so the blocks before a break in the chain still count in CheckOverlaps.
      m_uses.push_back({offset, offset + size, owner});
      capacity += size - kyrrel::VFS_DATA_BLOCK_HEAD_SIZE;
      // The block that reaches the limit must be the last one. Each block contributes its sectors
      // less one block head, however many sectors it spans.
      if (limit != 0 && capacity >= limit) {
        if (block.nextBlockOffset != 0) Damage(owner + ": the chain goes on past its " + std::to_string(limit) + " stored bytes");
        return;
      }
      offset = block.nextBlockOffset;
    }
    // Reached only when a block named no successor. That is the normal end of the free list, but
    // too early for a file.
    if (limit != 0)
      Damage(owner + ": the chain ends after " + std::to_string(capacity) + " of its " + std::to_string(limit) +
             " stored bytes");
  }

  void CheckOverlaps() {
    // Sorted by start, the uses can be checked in one pass: each is compared only with the one
    // that has reached furthest so far.
    std::sort(m_uses.begin(), m_uses.end(), [](const BlockUse& a, const BlockUse& b) { return a.offset < b.offset; });
    uint64_t used = 0;
    uint64_t reach = 0;
    const BlockUse* furthest = nullptr;
    for (const BlockUse& use : m_uses) {
      if (furthest != nullptr && use.offset < reach)
        Damage(use.owner + " and " + furthest->owner + " share the sectors" + At(use.offset));
      // Adds only the bytes not counted yet. After 0 to 8, a use from 4 to 12 adds 12 - 8 = 4; one
      // from 2 to 6 would then add 6 - 6 = 0.
      used += use.end - std::max(use.offset, std::min(reach, use.end));
      if (use.end > reach) {
        reach = use.end;
        furthest = &use;
      }
    }
    const uint64_t area = m_head.fdtOffset - m_head.dataStartOffset;
    if (used < area)
      m_report.notes.push_back(std::to_string(area - used) +
                               " bytes of the data area belong to no file and are not free (space that failed writes left)");
  }

  PackageFile& m_file;
  const VFS_HEAD& m_head;
  StructureReport& m_report;
  bool m_dataAreaOk = false;
  std::vector<BlockUse> m_uses;
};

}  // namespace

std::string BackupState(const std::string& libraryPath) {
  const std::string backup = kyrrel::GetBackupPath(libraryPath);
  PackageFile file;
  kyrrel::LastErrorKeeper keeper;
  if (!file.Open(backup)) return "its backup " + backup + " is missing, so it cannot be repaired";
  // The backup counts as usable only if its header reads as version 2 and carries no mark of an
  // unfinished change.
  const PackageHead head = ReadHead(file);
  if (head.kind != HeadKind::kVersion2 || head.head.dirtyFlag != 0)
    return "its backup " + backup + " is incomplete, so it cannot be repaired";
  return "mounting it repairs it from its backup " + backup;
}

std::string LeftOverBackup(const std::string& libraryPath) {
  const std::string backup = kyrrel::GetBackupPath(libraryPath);
  std::error_code error;
  // If the lookup itself fails, exists returns false, and the backup is treated as not there.
  if (!std::filesystem::exists(backup, error)) return "";
  return "a backup " + backup + " is left by a writer that stopped before it changed anything, or one that has the "
         "package open: the package needs no repair, and the next write replaces the backup";
}

StructureReport CheckStructure(const std::string& libraryPath, const std::string& key) {
  StructureReport report;
  PackageFile file;
  if (!file.Open(libraryPath)) {
    report.checkable = false;
    report.notCheckable = DescribeFailure("cannot open it", kyrrel::GetLastError());
    return report;
  }
  const PackageHead head = ReadHead(file);
  switch (head.kind) {
    case HeadKind::kTooShort:
      report.damage.push_back("shorter than a package header (" + std::to_string(file.Length()) + " bytes)");
      return report;
    case HeadKind::kNotAPackage:
      report.damage.push_back("header: no \"vfs \" mark; not a package, or its header is destroyed");
      return report;
    case HeadKind::kUnknownVersion:
      report.damage.push_back("header: version 1 is neither format (0 or 2 and above)");
      return report;
    case HeadKind::kVersion1:
      report.checkable = false;
      report.notCheckable = "a version-1 package: convert it with kyrrel upgrade; verify checks version 2";
      return report;
    case HeadKind::kVersion2:
      break;
  }
  // Comes before the look at dirtyFlag, so a file that was cut short is reported as such even if a
  // change was also left unfinished.
  if (const std::string shortFile = ShortFileProblem(file, head); !shortFile.empty()) {
    report.damage.push_back(shortFile);
    report.cutShort = true;
    return report;
  }
  // The check ends here because a change under way may have left tables and blocks that don't
  // match; going on would list passing states as damage.
  if (head.head.dirtyFlag != 0) {
    report.unfinishedChange = true;
    report.damage.push_back("a change was left unfinished (a writer stopped before it saved, or one has it open); " +
                            BackupState(libraryPath));
    return report;
  }
  if (const std::string backup = LeftOverBackup(libraryPath); !backup.empty()) report.notes.push_back(backup);
  StructureCheck check(file, head.head, report);
  if (!check.CheckLayout()) return report;
  // With a wrong key the records could not be decrypted properly and would look damaged, so this
  // is reported as not checkable instead.
  if (!KeyMatches(head.head, key)) {
    report.checkable = false;
    report.notCheckable = DescribeFailure("its file table cannot be read", VFS_ERROR_WRONG_KEY);
    return report;
  }
  // The tables are a temporary that lives until CheckTables returns, which is long enough for the
  // views and pointers it keeps meanwhile; the report gets its own copies of the paths.
  check.CheckTables(ReadTables(file, head.head, key));
  return report;
}

}  // namespace kyrrel_tool
