// kyrrel info: what the library reports about a package (VFS_INFO) and the facts of its
// header and tables.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "json.h"
#include "packagecheck.h"
#include "packagetables.h"
#include "progress.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

std::string UuidText(const uint8_t* uuid) {
  // GUID memory order: the first three fields are little-endian.
  char text[40];
  // Bytes 33 22 11 00 55 44 77 66 88 99 at the start print as 00112233-4455-6677-8899-. The text
  // takes 36 characters and its end mark, which fits in 40. The caller must pass at least 16
  // bytes.
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", uuid[3],
                uuid[2], uuid[1], uuid[0], uuid[5], uuid[4], uuid[7], uuid[6], uuid[8], uuid[9], uuid[10], uuid[11],
                uuid[12], uuid[13], uuid[14], uuid[15]);
  return text;
}

// One line of the report. Run fills a list of these first and chooses the output form at the end,
// so both forms show the same facts in the same order.
struct Fact {
  std::string name;
  std::string text;       // for people
  std::string jsonValue;  // already in JSON form
};

void Add(std::vector<Fact>& facts, std::string name, std::string text, std::string json) {
  facts.push_back({std::move(name), std::move(text), std::move(json)});
}
// An empty text means the plain decimal number. The JSON value is the bare number in either case,
// so a size shown to people in a readable form stays exact for programs.
void AddNumber(std::vector<Fact>& facts, std::string name, uint64_t value, std::string text = "") {
  Add(facts, std::move(name), text.empty() ? std::to_string(value) : text, std::to_string(value));
}
void AddText(std::vector<Fact>& facts, std::string name, const std::string& value) {
  Add(facts, std::move(name), value, JsonString(value));
}

// Facts of a version-2 header and its tables, read from the file itself.
void AddTableFacts(std::vector<Fact>& facts, const std::string& path, const PackageKey& key) {
  PackageFile file;
  if (!file.Open(LibraryPath(path))) return;
  const PackageHead head = ReadHead(file);
  if (head.kind != HeadKind::kVersion2) return;
  const kyrrel::VFS_HEAD& h = head.head;
  AddNumber(facts, "fileSize", file.Length(), HumanBytes(file.Length()) + " (" + std::to_string(file.Length()) + " bytes)");
  AddNumber(facts, "fdtOffset", h.fdtOffset);
  AddNumber(facts, "fdtSize", h.fdtSize);
  AddNumber(facts, "nameTableOffset", h.nameTableOffset);
  AddNumber(facts, "nameTableSize", h.nameTableSize);
  AddNumber(facts, "fblFirstBlockOffset", h.fblFirstBlockOffset);
  const std::string libraryPath = LibraryPath(path);
  const std::string leftOver = LeftOverBackup(libraryPath);
  if (h.dirtyFlag != 0)
    AddText(facts, "state", "an unfinished change (a writer stopped before it saved, or one has it open); " +
                                BackupState(libraryPath));
  else
    AddText(facts, "state", leftOver.empty() ? "clean" : "clean; " + leftOver);
  std::error_code error;
  const std::string backup = kyrrel::GetBackupPath(libraryPath);
  AddText(facts, "backupFile", std::filesystem::exists(backup, error) ? backup : "none");
  const bool keyOk = KeyMatches(h, key.bytes);
  AddText(facts, "keyGiven", keyOk ? "matches" : "does not match");
  if (!keyOk) return;
  const PackageTables tables = ReadTables(file, h, key.bytes);
  uint64_t files = 0, folders = 0;
  for (const FdtRecord& record : tables.records)
    (record.entry.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0 ? ++folders : ++files;
  AddNumber(facts, "files", files);
  AddNumber(facts, "folders", folders);
  AddNumber(facts, "names", tables.names.size(),
            std::to_string(tables.names.size()) + " (" + std::to_string(tables.names.size() - tables.records.size()) +
                " of deleted entries)");
}

int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const PackageKey key = ReadKey(arguments);
  Session session(arguments);
  std::error_code error;
  if (!IsZipForm(package) && !std::filesystem::exists(package, error)) throw Failure(package + ": no such file");
  VFS_INFO info{};
  if (!session.Vfs().GetVFSInfo(LibraryPath(package).c_str(), &info)) session.FailOpening("cannot read " + package, package, true);

  std::vector<Fact> facts;
  AddText(facts, "package", package);
  AddNumber(facts, "version", info.version, info.version == 0 ? "1 (upgrade it with kyrrel upgrade)" : std::to_string(info.version));
  AddNumber(facts, "headFlags", info.headFlags);
  AddText(facts, "uuid", UuidText(info.uuid));
  AddText(facts, "key", info.customKey != 0 ? "custom" : "built-in default");
  AddText(facts, "defaultFilter", FilterName(info.defaultRWFilterID));
  AddNumber(facts, "sectorSize", info.sectorSize);
  AddNumber(facts, "dataStartOffset", info.dataStartOffset);
  AddNumber(facts, "freeBytes", info.freeBytes, HumanBytes(info.freeBytes));
  if (info.version != 0) AddTableFacts(facts, package, key);

  std::string out;
  if (arguments.Has("json")) {
    out = "{";
    for (size_t i = 0; i < facts.size(); ++i)
      out += (i == 0 ? "" : ", ") + JsonString(facts[i].name) + ": " + facts[i].jsonValue;
    out += "}\n";
  } else {
    for (const Fact& fact : facts) out += fact.name + std::string(22 - std::min<size_t>(fact.name.size(), 21), ' ') + fact.text + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace

const CommandSpec& InfoCommand() {
  // Minimum and maximum are both 1, so Parse refuses a second package.
  static const CommandSpec spec{
      "info",
      "[options] PACKAGE",
      "show the facts of a package",
      "Shows what the library reports about PACKAGE (version, identity, key kind, default\n"
      "filter, sector size, data start, free space) and what its header and tables say\n"
      "(table places and sizes, entries, deleted names, whether a change was left unfinished).\n"
      "With a key (--key-file or --key-env) it also tells whether that key opens it.",
      {{"json", 0, "", "write the facts as one JSON object"}, kKeyFileOption, kKeyEnvOption, kVerboseOption},
      1,
      1,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
