// kyrrel upgrade: a version-1 package converted to version 2.
#include <cstdio>
#include <filesystem>

#include "commands.h"
#include "port/file.h"
#include "progress.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

namespace fs = std::filesystem;

int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const PackageKey key = ReadKey(arguments);
  const bool inPlace = arguments.Has("in-place");
  std::error_code error;
  // Checked before a library instance is started or a copy is made.
  if (!fs::is_regular_file(package, error)) throw Failure(package + ": no such package file");
  Session session(arguments);
  // The conversion rewrites the package where it lies, and a conversion that fails half
  // way leaves it unreadable; so it works on a copy that replaces the original in one
  // rename only when it succeeded.
  const std::string target = LibraryPath(inPlace ? package : package + ".upgrading");
  if (!inPlace) {
    // The copy lies beside the package, p.vfs.upgrading for p.vfs, so the later rename stays
    // within one folder. A copy left by an earlier run is overwritten.
    fs::copy_file(package, target, fs::copy_options::overwrite_existing, error);
    if (error) throw Failure("cannot copy " + package + " to " + target + ": " + error.message());
  }
  Progress progress("upgrading", 0, 0);
  UpgradeProgress reporter(progress);
  // Nothing is mounted here: the library gets the path of the file and converts it there,
  // reporting through reporter.
  const bool upgraded = session.Vfs().UpgradeToV2(target.c_str(), arguments.Has("wide-names"), key.Data(), key.Size(),
                                                  &reporter);
  if (!upgraded) {
    // The failed copy is removed first, since Fail throws and nothing after it runs. With
    // --in-place, target is the package itself and must not be deleted.
    if (!inPlace) fs::remove(target, error);
    // The reporter's closing message, if there is one, goes in brackets ahead of the library's
    // error.
    const std::string detail = reporter.EndMessage().empty() ? "" : " (" + reporter.EndMessage() + ")";
    session.Fail("cannot upgrade " + package + detail);
  }
  // Without --in-place this is the first step that touches the package at its own path. If it
  // fails, the copy is removed again.
  if (!inPlace && !port::RenameFile(target.c_str(), LibraryPath(package).c_str())) {
    fs::remove(target, error);
    throw Failure("cannot replace " + package + " with its upgraded copy");
  }
  // Clears the progress line first, so the result is not printed onto what is left of it.
  Progress::ClearCurrentLine();
  std::printf("upgraded %s to version 2\n", package.c_str());
  return kExitOk;
}

}  // namespace

const CommandSpec& UpgradeCommand() {
  static const CommandSpec spec{
      "upgrade",
      "[options] PACKAGE",
      "convert a version-1 package to version 2",
      "Converts PACKAGE in place. The conversion runs on a copy next to it, which replaces\n"
      "the package only once it succeeded; --in-place skips the copy (a failure then leaves\n"
      "the package unreadable). A package whose file table was AES-coded needs its key\n"
      "(--key-file or --key-env) and keeps it; every other package gets the default key.",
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
