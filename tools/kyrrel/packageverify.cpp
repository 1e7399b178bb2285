/*
 * Verifies a package in two stages: its structure as read from the file, then the content of its
 * files as the library delivers it from a read-only mount. The entries found by the first stage
 * are the work list of the second, and both add to one damage list. When the first stage rules out
 * mounting, the second does not run and the counts stay zero. CoverageNotes later turns the counts
 * into statements about how far the result can be relied on.
 */
#include "packageverify.h"

#include "libraryerrors.h"
#include "packagewalk.h"
#include "printable.h"
#include "progress.h"
#include "tools.h"

namespace kyrrel_tool {
namespace {

constexpr uint32_t kChunk = 1u << 20;

std::string Files(uint64_t count, const char* kind) {
  return std::to_string(count) + " " + kind + (count == 1 ? " file" : " files");
}

// Reads every file the file table lists to its end; what does not decode is damage.
// The list comes from the table rather than from the library's listing, which hands
// names over as C strings and so cannot show a name that holds a NUL byte.
ContentCount ReadEveryFile(Session& session, const std::vector<StoredEntry>& entries, bool showProgress,
                           std::vector<std::string>& damage) {
  VFS& vfs = session.Vfs();
  ContentCount count;
  // Counted in a pass of its own because Progress needs the totals before the first file is read.
  for (const StoredEntry& entry : entries) {
    if (entry.directory) {
      ++count.folders;
      continue;
    }
    ++count.files;
    count.bytes += entry.fileSize;
    // An empty file counts as a file but under no stored form, so the three form counts can add up
    // to less than files.
    if (entry.fileSize == 0) continue;
    if ((entry.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) == 0)
      ++count.plainFiles;
    else if (entry.rwFilterID == RWFILTER_ID_LZMA)
      ++count.lzmaFiles;
    else
      ++count.zlibFiles;
  }
  Progress progress("verifying", count.files, count.bytes, showProgress);
  std::vector<char> buffer(kChunk);
  for (const StoredEntry& entry : entries) {
    if (entry.directory) continue;
    const std::string shown = Printable(entry.path);
    // OpenFile takes a C string, so a name of "a", NUL, "b" would open "a", another file. It is
    // counted as failed so that the progress still reaches its total.
    if (entry.path.find('\0') != std::string::npos) {
      damage.push_back(shown + ": a name the library cannot open (it holds a NUL byte)");
      progress.AddFile(0, true);
      continue;
    }
    const uint32_t file = vfs.OpenFile(NamespacePath(kyrrel::Utf8ToAnsi(entry.path)).c_str());
    uint64_t total = 0;
    bool ok = file != VFS_INVALID_HANDLE_VALUE;
    while (ok) {
      uint32_t got = 0;
      ok = vfs.ReadFile(file, buffer.data(), kChunk, &got);
      // A read that succeeds with 0 bytes is the end of the file; a failed read leaves ok false. A
      // file of 2.5 MiB takes three reads that give data, if each fills what it can, and a fourth
      // that gives none.
      if (!ok || got == 0) break;
      total += got;
    }
    // A failed open arrives here as well, having skipped the loop. The error code is taken before
    // CloseFile makes another library call.
    if (!ok) damage.push_back(DescribeCode(shown + ": does not decode", session.LastError()));
    else if (total != entry.fileSize)
      damage.push_back(shown + ": gave " + std::to_string(total) + " of its " + std::to_string(entry.fileSize) + " bytes");
    if (file != VFS_INVALID_HANDLE_VALUE) vfs.CloseFile(file);
    progress.AddFile(total, !ok);
  }
  return count;
}

}  // namespace

VerifyOutcome VerifyPackage(Session& session, const std::string& libraryPath, const PackageKey& key, bool showProgress) {
  VerifyOutcome outcome;
  outcome.report = CheckStructure(libraryPath, key.bytes);
  StructureReport& report = outcome.report;
  // Damage alone does not stop the check here: a package with bad records is still mounted and its
  // decoded entries are read.
  if (!report.checkable || report.unfinishedChange || report.cutShort) return outcome;
  const uint32_t root = session.Vfs().Mount(libraryPath.c_str(), kPackageMount, key.Data(), key.Size(), true);
  if (root == VFS_INVALID_HANDLE_VALUE) {
    // A refused mount is recorded as damage rather than thrown as Session::MountPackage does, so
    // the structural findings still reach the caller and Sound() is false.
    report.damage.push_back(DescribeCode("the library refuses to open it", session.LastError()));
    return outcome;
  }
  outcome.count = ReadEveryFile(session, report.entries, showProgress, report.damage);
  session.Vfs().Unmount(root);
  return outcome;
}

std::vector<std::string> CoverageNotes(const ContentCount& count) {
  std::vector<std::string> notes;
  if (count.zlibFiles != 0)
    notes.push_back(Files(count.zlibFiles, "zlib") + ": their checksums prove their content");
  if (count.lzmaFiles != 0)
    notes.push_back(Files(count.lzmaFiles, "LZMA") +
                    ": LZMA data has no checksum; changed bytes are found only where they break decoding");
  if (count.plainFiles != 0)
    notes.push_back(Files(count.plainFiles, "uncompressed") +
                    ": stored without a checksum; changed bytes in them cannot be found (only sizes and blocks are checked)");
  return notes;
}

}  // namespace kyrrel_tool
