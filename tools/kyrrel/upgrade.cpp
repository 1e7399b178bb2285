// kyrrel upgrade: a version-1 package converted to version 2.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "config.h"
#include "libraryerrors.h"
#include "packagetables.h"
#include "packageverify.h"
#include "port/file.h"
#include "progress.h"
#include "session.h"
#include "vfs_def.h"
#include "vfsupgrade.h"

namespace kyrrel_tool {
namespace {

namespace fs = std::filesystem;

// What the header says before anything is converted: only a version-1 package goes on.
// Returns true when there is nothing to do (the package is version 2 already).
bool AlreadyVersion2(const std::string& package, kyrrel::VFS_HEAD_V1& headV1) {
  // Only the header and the file's length are looked at here; the tables are left to CheckNames,
  // which Run calls next with the head filled in below.
  PackageFile file;
  if (!file.Open(LibraryPath(package))) throw Failure(DescribeFailure("cannot open " + package, kyrrel::GetLastError()));
  const PackageHead head = ReadHead(file);
  const std::string shortFile = ShortFileProblem(file, head);
  // Tested before the kind, so a cut-off version-2 package is refused here instead of being
  // reported as having nothing to upgrade.
  if (!shortFile.empty()) throw Failure(package + ": " + shortFile + "; nothing was changed");
  switch (head.kind) {
    case HeadKind::kVersion1:
      // This is the one path that fills headV1, so a caller may read it only after a false result.
      headV1 = head.headV1;
      return false;
    case HeadKind::kVersion2:
      return true;
    case HeadKind::kNotAPackage:
    case HeadKind::kTooShort:
      throw Failure(package + ": not a package (no \"vfs \" mark); nothing was changed");
    case HeadKind::kUnknownVersion:
      // Goes to the throw after the switch, which also takes a kind that has no case here.
      break;
  }
  throw Failure(package + ": header version 1 is neither format (0 or 2 and above); nothing was changed");
}

// Refuses, before anything is written, names that do not come out as text in the coding
// given, and says which option reads them when the other coding does.
void CheckNames(Session& session, const std::string& package, const kyrrel::VFS_HEAD_V1& headV1, bool wideNames,
                const PackageKey& key) {
  // Run tests the same value when it picks the key for verifying the result; the two tests must
  // stay in step.
  const bool aes = headV1.fdt_rwfilter_id == 2;
  // Asked for up front, because without the key the table check below could only fail with a less
  // helpful error.
  if (aes && key.bytes.empty())
    throw Failure(package + ": its file table is AES-coded; give the key it was made with (--key-file or --key-env). "
                            "Nothing was changed.");
  const std::string path = LibraryPath(package);
  if (kyrrel::CheckVersion1Tables(path, wideNames, key.Data(), key.Size())) return;
  // Kept before the tables are tried a second time, so that the final message tells why the coding
  // the user chose failed, not how the trial of the other one went.
  const uint32_t code = session.LastError();
  // Only these two errors suggest that the names were read in the wrong coding; for any other
  // error the second trial is skipped.
  const bool namingError = code == VFS_ERROR_V1_PATH || code == VFS_ERROR_DUPLICATE_PATH;
  // The other option is recommended only once it has passed the same check. Example: without
  // --wide-names the first check fails with VFS_ERROR_V1_PATH, this one runs with wideNames true,
  // and if it passes the user is told to add --wide-names.
  if (namingError && kyrrel::CheckVersion1Tables(path, !wideNames, key.Data(), key.Size())) {
    throw Failure(package + (wideNames ? ": its names are not UTF-16 (wide) text but narrow text; run it without "
                                         "--wide-names. Nothing was changed."
                                       : ": its names are UTF-16 (wide) text; run kyrrel upgrade --wide-names. "
                                         "Nothing was changed."));
  }
  throw Failure(DescribeFailure("cannot upgrade " + package, code) +
                (aes ? " A wrong key for its AES-coded file table fails the same way." : "") + " Nothing was changed.");
}

// The refusals come first: zip form, folder, missing file, header, names. Nothing is written until
// all of them have passed, which is what lets their messages say that nothing was changed. After
// that the order is copy, convert, verify, rename.
int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const PackageKey key = ReadKey(arguments);
  const bool inPlace = arguments.Has("in-place");
  const bool wideNames = arguments.Has("wide-names");
  Session session(arguments);
  // Passing an error code keeps the filesystem calls from throwing. A path that does not exist is
  // then simply no folder and no regular file, and ends in the "no such package file" message.
  std::error_code error;
  if (IsZipForm(package)) throw Failure(package + ": a package inside a zip archive cannot be upgraded; extract it first");
  if (fs::is_directory(package, error)) throw Failure(package + " is a folder, not a package");
  if (!fs::is_regular_file(package, error)) throw Failure(package + ": no such package file");
  kyrrel::VFS_HEAD_V1 headV1;
  if (AlreadyVersion2(package, headV1)) {
    std::printf("%s: already version 2, nothing to upgrade\n", package.c_str());
    return kExitOk;
  }
  CheckNames(session, package, headV1, wideNames, key);
  // The conversion rewrites the package where it lies, and a conversion that fails half
  // way leaves it unreadable; so it works on a copy that replaces the original in one
  // rename only when it succeeded and the result verifies.
  const std::string target = LibraryPath(inPlace ? package : package + ".upgrading");
  // The copy lies in the package's own folder, so the later rename does not have to cross file
  // systems. Overwriting lets a copy left over from an interrupted run be replaced instead of
  // blocking this one.
  if (!inPlace) {
    fs::copy_file(package, target, fs::copy_options::overwrite_existing, error);
    if (error) throw Failure("cannot copy " + package + " to " + target + ": " + error.message());
  }
  // With --in-place the target is the package itself, so it must never be removed here. Every
  // failure after the copy was made calls this before it reports.
  const auto dropCopy = [&] {
    if (!inPlace) fs::remove(target, error);
  };
  {
    // The enclosing block ends both progress objects before the verification starts.
    Progress progress("upgrading", 0, 0);
    UpgradeProgress reporter(progress);
    if (!session.Vfs().UpgradeToV2(target.c_str(), wideNames, key.Data(), key.Size(), &reporter)) {
      dropCopy();
      const std::string detail = reporter.EndMessage().empty() ? "" : " (" + reporter.EndMessage() + ")";
      session.Fail("cannot upgrade " + package + detail);
    }
  }
  // The new package keeps an AES-coded file table's key; every other one gets the default.
  const PackageKey newKey = headV1.fdt_rwfilter_id == 2 ? key : PackageKey{};
  // Verification reads the converted file, not the original, and has to use the key that file now
  // carries; the old key fits only where the table was AES-coded.
  const VerifyOutcome outcome = VerifyPackage(session, target, newKey, true);
  Progress::ClearCurrentLine();
  // Without --in-place the original is still untouched at this point; with it the package has
  // already been rewritten, so the two texts promise different things. The reason for a check that
  // could not be made and the damage found are both appended.
  if (!outcome.Sound()) {
    dropCopy();
    std::string text = inPlace ? "upgraded " + package + " in place, but the result does not verify:"
                               : "the upgraded copy does not verify, so " + package + " was left as it was:";
    if (!outcome.report.checkable) text += "\n  " + outcome.report.notCheckable;
    for (const std::string& damage : outcome.report.damage) text += "\n  " + damage;
    throw Failure(text);
  }
  // On the default path this is the first and only step that touches the original. With --in-place
  // the condition stops at its first half and nothing is renamed.
  if (!inPlace && !port::RenameFile(target.c_str(), LibraryPath(package).c_str())) {
    dropCopy();
    throw Failure("cannot replace " + package + " with its upgraded copy");
  }
  // The counts are those of the verified result. The casts match %llu whatever integer type the
  // counters have.
  std::printf("upgraded %s to version 2 (%llu files, %llu folders; verified)\n", package.c_str(),
              static_cast<unsigned long long>(outcome.count.files), static_cast<unsigned long long>(outcome.count.folders));
  return kExitOk;
}

}  // namespace

// The description is built on the first call and lives until the program ends, so callers may keep
// the reference. Its Run entry is how the function above is reached.
const CommandSpec& UpgradeCommand() {
  static const CommandSpec spec{
      "upgrade",
      "[options] PACKAGE",
      "convert a version-1 package to version 2",
      "Converts PACKAGE in place. The conversion runs on a copy next to it, which replaces\n"
      "the package only once it succeeded and the result verifies as kyrrel verify would\n"
      "check it; --in-place skips the copy (a failure then leaves the package unreadable).\n"
      "Names are read as narrow text unless --wide-names says they are UTF-16; names that\n"
      "do not come out as text in that coding are refused before anything is written, with\n"
      "the option that reads them. A package whose file table was AES-coded needs its key\n"
      "(--key-file or --key-env) and keeps it; every other package gets the default key.\n"
      "A package that is version 2 already is left alone (exit 0).",
      {{"wide-names", 0, "", "the package's names are UTF-16 (wide) text"},
       {"in-place", 0, "", "convert the package itself, without a copy"},
       kKeyFileOption,
       kKeyEnvOption,
       kVerboseOption},
      1,
      1,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
