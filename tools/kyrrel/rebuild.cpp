// kyrrel rebuild: packages rewritten with the recorded files first, through SequenceVFS.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "commands.h"
#include "libraryerrors.h"
#include "progress.h"
#include "sequencefile.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

// The packages a sequence file has groups for.
std::set<kyrrel::PackageUuid> RecordedPackages(const std::string& sequence) {
  // Shared by two cases: a file of zero length, and a readable one that holds no groups.
  const std::string empty = sequence + " is empty: it holds no access order for any package (kyrrel record writes one)";
  std::error_code error;
  // A missing file or a failed size query falls through to ReadBinFile, whose failure gives the
  // other message.
  if (std::filesystem::is_regular_file(sequence, error) && std::filesystem::file_size(sequence, error) == 0 && !error)
    throw Failure(empty);
  std::vector<kyrrel::tagFileSequence> groups;
  if (!kyrrel::ReadBinFile(sequence.c_str(), groups))
    throw Failure(sequence + " is not a readable sequence file (kyrrel record writes one)");
  if (groups.empty()) throw Failure(empty);
  std::set<kyrrel::PackageUuid> uuids;
  for (const kyrrel::tagFileSequence& group : groups) uuids.insert(group.uuid);
  return uuids;
}

// Rebuilds one package; a line on standard error and false when it cannot be.
bool Rebuild(Session& session, const std::string& package, const std::string& sequence,
             const std::set<kyrrel::PackageUuid>& recorded, const PackageKey& key) {
  // The library gets the absolute path, while messages name the package as it was typed.
  const std::string path = LibraryPath(package);
  // Clears the progress line first so that the message starts on a clean one, and returns false so
  // that callers can end with "return fail(...)".
  const auto fail = [&](const std::string& text) {
    Progress::ClearCurrentLine();
    std::fprintf(stderr, "kyrrel rebuild: %s\n", text.c_str());
    return false;
  };
  SequenceItem item{};
  if (IsZipForm(package)) return fail(package + ": a package inside a zip archive cannot be rebuilt");
  // Equal length is refused as well, since the copy below needs one more byte for the terminating
  // NUL.
  if (path.size() >= sizeof item.vfsPath) return fail(package + ": the path is longer than 511 bytes");
  VFS_INFO info{};
  if (!session.Vfs().GetVFSInfo(path.c_str(), &info)) {
    // FailOpening always throws; it is called for its wording and caught here, so that one
    // unreadable package does not end the run for those after it. It reads the library's last
    // error, so no other library call may come before it.
    try {
      session.FailOpening("cannot read " + package, package, true);
    } catch (const Failure& failure) {
      return fail(failure.what());
    }
  }
  kyrrel::PackageUuid uuid;
  std::memcpy(uuid.data(), info.uuid, uuid.size());
  // Groups are matched by the package's uuid, not its path: a renamed package still matches, a
  // rebuilt one no longer does. Testing this first leaves a package without a recorded order
  // untouched.
  if (recorded.count(uuid) == 0)
    return fail(package + ": " + sequence + " holds no access order for this package (it was recorded for other "
                "packages, or this one was rebuilt since; record it again)");
  std::memcpy(item.vfsPath, path.c_str(), path.size() + 1);
  // ReadKey has limited the key to 32 bytes. For the default key nothing is copied and keySize is
  // 0.
  std::memcpy(item.key, key.bytes.data(), key.bytes.size());
  item.keySize = key.Size();
  // One item per call, so a failure belongs to this package alone and the others are still
  // rebuilt.
  if (!SequenceVFS(LibraryPath(sequence).c_str(), &item, 1))
    return fail(DescribeFailure("cannot rebuild " + package, session.LastError()));
  return true;
}

int Run(const ParsedArguments& arguments) {
  const std::optional<std::string> sequence = arguments.Value("sequence");
  if (!sequence) throw UsageError("--sequence names the sequence file that kyrrel record wrote");
  // Key, library and sequence file are all dealt with before the first package; a problem with any
  // of them throws and nothing has been rewritten.
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  const std::set<kyrrel::PackageUuid> recorded = RecordedPackages(*sequence);
  size_t rebuilt = 0;
  const size_t count = arguments.Positionals().size();
  for (const std::string& package : arguments.Positionals()) {
    std::error_code error;
    // Taken before Rebuild replaces the file, so the line printed below gives the size of the old
    // package.
    const uint64_t size = std::filesystem::file_size(package, error);
    // Made anew for each package, so that Seconds() times this one only.
    Progress progress("rebuilding " + package, 0, 0);
    if (!Rebuild(session, package, *sequence, recorded, key)) continue;
    ++rebuilt;
    Progress::ClearCurrentLine();
    std::printf("rebuilt %s (%s in %.1f s)\n", package.c_str(), HumanBytes(size).c_str(), progress.Seconds());
  }
  if (rebuilt != 0)
    std::printf("note: a rebuilt package has a new identity; sequence and file-set files recorded before no longer "
                "match it, so record the access order again before the next rebuild\n");
  // One failure is enough for a failing exit code: with three packages and one refused, two are
  // rebuilt, the note is printed and the result is kExitFailure.
  return rebuilt == count ? kExitOk : kExitFailure;
}

}  // namespace

const CommandSpec& RebuildCommand() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const CommandSpec spec{
      "rebuild",
      "[options] --sequence SEQUENCE PACKAGE...",
      "rewrite packages with their recorded files first",
      "Rewrites each PACKAGE so that the files SEQUENCE names for it come first, in the\n"
      "recorded order, and all other files after them; contents, compression and key stay.\n"
      "The package is replaced in one step once its new form is complete: at every moment\n"
      "its path holds the old or the new package. A package that another program has open\n"
      "for writing is left alone. Every package gets a new identity, so record again before\n"
      "the next rebuild.",
      {{"sequence", 's', "SEQUENCE", "the sequence file written by kyrrel record"},
       kKeyFileOption,
       kKeyEnvOption,
       kVerboseOption},
      1,
      SIZE_MAX,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
