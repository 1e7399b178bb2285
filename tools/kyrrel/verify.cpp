// kyrrel verify: is a package sound? Its structure from the file itself, then every file
// read whole through the library.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "json.h"
#include "libraryerrors.h"
#include "packagecheck.h"
#include "packagewalk.h"
#include "progress.h"
#include "session.h"
#include "style.h"

namespace kyrrel_tool {
namespace {

// Both the read buffer and each read request have this size, 1 << 20 = 1048576 bytes. They must
// stay equal, since a larger request could write past the end of the buffer.
constexpr uint32_t kChunk = 1u << 20;

// The totals come from walking the package, not from the reads: bytes adds up the sizes that the
// entries record. They stay zero when the package is not mounted.
struct ContentCount {
  uint64_t files = 0;
  uint64_t folders = 0;
  uint64_t bytes = 0;
};

// Reads every file of the mounted package to its end; what does not decode is damage.
ContentCount ReadEveryFile(Session& session, bool showProgress, std::vector<std::string>& damage) {
  VFS& vfs = session.Vfs();
  std::vector<PackageEntry> files;
  ContentCount count;
  // The walk only collects, and reading starts after it, because Progress needs the number of
  // files and bytes before the first read. Folders are counted and then left out of the list.
  WalkPackage(vfs, "\\", [&](const PackageEntry& entry) {
    if (entry.IsDirectory()) {
      ++count.folders;
      return;
    }
    files.push_back(entry);
    count.bytes += entry.info.fileSize;
  });
  count.files = files.size();
  Progress progress("verifying", files.size(), count.bytes, showProgress);
  std::vector<char> buffer(kChunk);
  for (const PackageEntry& entry : files) {
    const uint32_t file = vfs.OpenFile(NamespacePath(entry.path).c_str());
    uint64_t total = 0;
    bool ok = file != VFS_INVALID_HANDLE_VALUE;
    // A failed open skips the loop. Otherwise it ends in one of two ways: a failed read clears ok,
    // while a successful read of 0 bytes is the end of the file and leaves ok set.
    while (ok) {
      uint32_t got = 0;
      ok = vfs.ReadFile(file, buffer.data(), kChunk, &got);
      if (!ok || got == 0) break;
      total += got;
    }
    // A file adds at most one line of damage. Its length is compared only when reading reached the
    // end: an entry that records 100 bytes but ends after 60 is reported as "gave 60 of its 100
    // bytes".
    if (!ok) damage.push_back(DescribeCode(entry.path + ": does not decode", session.LastError()));
    else if (total != entry.info.fileSize)
      damage.push_back(entry.path + ": gave " + std::to_string(total) + " of its " + std::to_string(entry.info.fileSize) + " bytes");
    // A file whose read failed still has an open handle to give back; only a failed open has none.
    if (file != VFS_INVALID_HANDLE_VALUE) vfs.CloseFile(file);
    progress.AddFile(total, !ok);
  }
  return count;
}

// Two passes fill one damage list: CheckStructure works from the package's path, then
// ReadEveryFile goes through the mounted library. The verdict and exit status are taken after
// both.
int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const PackageKey key = ReadKey(arguments);
  const bool json = arguments.Has("json");
  Session session(arguments);
  StructureReport report = CheckStructure(LibraryPath(package), key.bytes);
  ContentCount count;
  // A package with an unfinished change is not mounted: the mount would repair it.
  if (report.checkable && !report.unfinishedChange) {
    const uint32_t root = session.Vfs().Mount(LibraryPath(package).c_str(), kPackageMount, key.Data(), key.Size(), true);
    // A refused mount becomes a damage line and leaves count at zero, so the result reads damaged
    // with 0 files.
    if (root == VFS_INVALID_HANDLE_VALUE)
      report.damage.push_back(DescribeCode("the library refuses to open it", session.LastError()));
    else
      count = ReadEveryFile(session, !json, report.damage);
  }
  // Only damage decides the verdict; notes are printed but do not make a package unsound.
  const bool sound = report.checkable && report.damage.empty();
  // A package that cannot be checked gets its own status whatever else was found, so a caller can
  // tell "damaged" from "not checked".
  const int status = !report.checkable ? kExitCannotCheck : sound ? kExitOk : kExitFailure;

  std::string out;
  // In JSON mode nothing but the object is built, and the progress display was switched off above.
  // The key "reason" appears only when the package was not checked; the other keys are present in
  // every case.
  if (json) {
    out = "{\"package\": " + JsonString(package) + ", \"checked\": " + (report.checkable ? "true" : "false") +
          ", \"sound\": " + (sound ? "true" : "false");
    if (!report.checkable) out += ", \"reason\": " + JsonString(report.notCheckable);
    out += ", \"files\": " + std::to_string(count.files) + ", \"folders\": " + std::to_string(count.folders) +
           ", \"bytes\": " + std::to_string(count.bytes) + ", \"damage\": [";
    // The separator goes before each item but the first, so an empty list gives "[]".
    for (size_t i = 0; i < report.damage.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(report.damage[i]);
    out += "], \"notes\": [";
    for (size_t i = 0; i < report.notes.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(report.notes[i]);
    out += "]}\n";
  } else if (!report.checkable) {
    out = package + ": " + BadStyle("not checked") + ": " + report.notCheckable + "\n";
  } else {
    for (const std::string& damage : report.damage) out += "damage: " + damage + "\n";
    for (const std::string& note : report.notes) out += "note: " + note + "\n";
    out += package + ": " + (sound ? GoodStyle("sound") : BadStyle("damaged")) + " (" + std::to_string(count.files) +
           " files, " + std::to_string(count.folders) + " folders, " + HumanBytes(count.bytes) + " read";
    if (!sound) {
      out += "; " + std::to_string(report.damage.size()) + (report.damage.size() == 1 ? " problem" : " problems");
    }
    out += ")\n";
  }
  std::fputs(out.c_str(), stdout);
  return status;
}

}  // namespace

// The spec is built on the first call and lives until the program ends, so callers may keep the
// reference.
const CommandSpec& VerifyCommand() {
  static const CommandSpec spec{
      "verify",
      "[options] PACKAGE",
      "check that a package is sound",
      "Checks the header and the layout, that every file-table record decrypts and its\n"
      "checksum holds, that names, folders and sizes agree, that every block chain and the\n"
      "free list stay in the data area without loops or shared sectors, and then reads every\n"
      "file whole through the library. Each problem is named with its place. A package with\n"
      "an unfinished change is reported without being opened (opening would repair it).\n"
      "Exit status: 0 sound, 1 damaged, 3 not checked (missing, wrong key, version 1).",
      {{"json", 0, "", "write the result as one JSON object"}, kKeyFileOption, kKeyEnvOption, kVerboseOption},
      1,
      1,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
