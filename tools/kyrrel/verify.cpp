// kyrrel verify: is a package sound? Its structure from the file itself, then every file
// read whole through the library (packageverify).
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "json.h"
#include "libraryerrors.h"
#include "packageverify.h"
#include "progress.h"
#include "session.h"
#include "style.h"

namespace kyrrel_tool {
namespace {

// Collects everything into one outcome, derives the exit status from it, and then builds either
// the JSON object or the text from the same data, so both forms agree with the status.
int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const PackageKey key = ReadKey(arguments);
  const bool json = arguments.Has("json");
  Session session(arguments);
  VerifyOutcome outcome = VerifyPackage(session, LibraryPath(package), key, !json);
  // Not const, because the coverage notes are added to the report before it is printed.
  StructureReport& report = outcome.report;
  const ContentCount& count = outcome.count;
  // The notes on stored forms rest on the files that were counted. A package that could not be
  // checked, or one with an unfinished change, which is reported without being opened, gives no
  // basis for them.
  if (report.checkable && !report.unfinishedChange) {
    const std::vector<std::string> coverage = CoverageNotes(count);
    report.notes.insert(report.notes.end(), coverage.begin(), coverage.end());
  }
  const bool sound = outcome.Sound();
  // "Not checkable" is decided first: such a package is neither sound nor damaged and must not be
  // given the exit status for damage.
  const int status = !report.checkable ? kExitCannotCheck : sound ? kExitOk : kExitFailure;

  std::string out;
  if (json) {
    // "checked" and "sound" are separate so that a reader can tell a damaged package from one that
    // was never checked; "reason" appears only in the second case.
    out = "{\"package\": " + JsonString(package) + ", \"checked\": " + (report.checkable ? "true" : "false") +
          ", \"sound\": " + (sound ? "true" : "false");
    if (!report.checkable) out += ", \"reason\": " + JsonString(report.notCheckable);
    // Uncompressed files are counted under "none". A package with one plain file, one zlib file,
    // one file in zlib units and one LZMA file gives none 1, zlib 2, lzma 1, since both zlib forms
    // share a counter.
    out += ", \"files\": " + std::to_string(count.files) + ", \"folders\": " + std::to_string(count.folders) +
           ", \"bytes\": " + std::to_string(count.bytes) + ", \"storedForms\": {\"none\": " +
           std::to_string(count.plainFiles) + ", \"zlib\": " + std::to_string(count.zlibFiles) +
           ", \"lzma\": " + std::to_string(count.lzmaFiles) + "}, \"damage\": [";
    // The separator goes before every item but the first, so an empty list comes out as [] and two
    // items have one comma between them.
    for (size_t i = 0; i < report.damage.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(report.damage[i]);
    out += "], \"notes\": [";
    for (size_t i = 0; i < report.notes.size(); ++i) out += (i == 0 ? "" : ", ") + JsonString(report.notes[i]);
    out += "]}\n";
  } else if (!report.checkable) {
    // Counts and notes are left out of the text here, as they would suggest that something had
    // been read; the JSON form still carries them.
    out = package + ": " + BadStyle("not checked") + ": " + report.notCheckable + "\n";
  } else {
    // Messages are printed as they come. Names inside them must already have their control bytes
    // escaped, because nothing here does it.
    for (const std::string& damage : report.damage) out += "damage: " + damage + "\n";
    for (const std::string& note : report.notes) out += "note: " + note + "\n";
    // "files" and "folders" are not adapted to a count of one: the tests expect "(2 files, 1
    // folders".
    out += package + ": " + (sound ? GoodStyle("sound") : BadStyle("damaged")) + " (" + std::to_string(count.files) +
           " files, " + std::to_string(count.folders) + " folders, " + HumanBytes(count.bytes) + " read";
    if (!sound) {
      // Only damage entries count as problems; notes do not.
      out += "; " + std::to_string(report.damage.size()) + (report.damage.size() == 1 ? " problem" : " problems");
    }
    out += ")\n";
  }
  std::fputs(out.c_str(), stdout);
  return status;
}

}  // namespace

// Built once on the first call and valid until the program ends, as the returned reference
// requires.
const CommandSpec& VerifyCommand() {
  static const CommandSpec spec{
      "verify",
      "[options] PACKAGE",
      "check that a package is sound",
      "Checks the header and the layout, that every file-table record decrypts and its\n"
      "checksum holds, that names, folders and sizes agree, that every block chain and the\n"
      "free list stay in the data area without loops or shared sectors, and then reads every\n"
      "file whole through the library. Each problem is named with its place, names with\n"
      "control bytes escaped as \\xNN. A package with an unfinished change is reported\n"
      "without being opened (opening would repair it).\n"
      "\n"
      "What it proves depends on how each file is stored, and the notes say which forms the\n"
      "package holds: zlib data carries a checksum, so any change to it is found; LZMA data\n"
      "has none, so a change is found only where it breaks decoding or the size; files\n"
      "stored uncompressed have none either, so changed bytes in them cannot be found at all\n"
      "(their sizes and blocks are still checked). The file table has a checksum per record;\n"
      "the name table has none, so a changed byte in a name shows only as that name.\n"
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
