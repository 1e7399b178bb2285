// kyrrel ls: the tree of a package with sizes, stored sizes and filters.
#include <cstdio>
#include <map>
#include <string>

#include "commands.h"
#include "json.h"
#include "packagetables.h"
#include "packagewalk.h"
#include "printable.h"
#include "progress.h"
#include "session.h"

namespace kyrrel_tool {
namespace {

// Stored bytes of every live entry by name index, from the package's own tables (the
// public interface does not report them).
std::map<uint32_t, uint32_t> StoredSizes(const std::string& path, const PackageKey& key) {
  // An empty map is also the answer when the file cannot be opened or is not a version-2 package.
  // The listing still appears then, with 0 as the stored size of each file.
  std::map<uint32_t, uint32_t> sizes;
  PackageFile file;
  if (!file.Open(LibraryPath(path))) return sizes;
  const PackageHead head = ReadHead(file);
  if (head.kind != HeadKind::kVersion2) return sizes;
  for (const FdtRecord& record : ReadTables(file, head.head, key.bytes).records) {
    const uint32_t nameIndex = record.entry.nameIndex;  // a packed field: copied, never bound to a reference
    // A record with a bad checksum is passed over, since neither its name index nor its size can
    // be relied on. Its file then shows 0 stored bytes.
    if (record.crcMatches) sizes[nameIndex] = record.entry.savedSize;
  }
  return sizes;
}

// Gives "-" for a folder, otherwise the codec or "none", followed by the unit size when there is
// one. Whole mebibytes print as M and the rest as K: 4194304 gives "/4M", 65536 gives "/64K", and
// 1572864, being one and a half mebibytes, gives "/1536K".
std::string FilterText(const VFileInfo& info) {
  if ((info.attributes & VFS_ATTRIBUTE_DIRECTORY) != 0) return "-";
  std::string text = (info.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) != 0 ? FilterName(info.rwFilterID) : "none";
  const uint32_t unit = info.compressedUnitSize;
  if (unit != 0 && unit % (1u << 20) == 0)
    text += "/" + std::to_string(unit >> 20) + "M";
  else if (unit != 0)
    text += "/" + std::to_string(unit >> 10) + "K";
  return text;
}

int Run(const ParsedArguments& arguments) {
  const std::string package = arguments.Positionals()[0];
  const std::string top = MountPathOf(arguments.Positionals().size() > 1 ? arguments.Positionals()[1] : "");
  const PackageKey key = ReadKey(arguments);
  const bool json = arguments.Has("json");
  Session session(arguments);
  session.MountPackage(package, key, true);
  const std::map<uint32_t, uint32_t> stored = StoredSizes(package, key);

  uint64_t files = 0, folders = 0, bytes = 0, storedBytes = 0;
  std::string out = json ? "{\"package\": " + JsonString(package) + ", \"entries\": [" : "";
  if (!json) out += "        SIZE       STORED  FILTER     NAME\n";
  bool first = true;
  const bool found = WalkPackage(session.Vfs(), top, [&](const PackageEntry& entry) {
    const bool directory = entry.IsDirectory();
    const auto it = stored.find(entry.info.nameIndex);
    const uint64_t storedSize = it == stored.end() ? 0 : it->second;
    directory ? ++folders : ++files;
    if (!directory) {
      bytes += entry.info.fileSize;
      storedBytes += storedSize;
    }
    if (json) {
      out += std::string(first ? "" : ",") + "\n  {\"path\": " + JsonString(entry.path) +
             ", \"type\": " + (directory ? "\"folder\"" : "\"file\"");
      if (!directory)
        out += ", \"size\": " + std::to_string(entry.info.fileSize) + ", \"stored\": " + std::to_string(storedSize) +
               ", \"filter\": " + JsonString((entry.info.attributes & VFS_ATTRIBUTE_COMPRESSED_FILE) != 0
                                                 ? FilterName(entry.info.rwFilterID)
                                                 : "none") +
               ", \"unitSize\": " + std::to_string(entry.info.compressedUnitSize);
      out += ", \"nameIndex\": " + std::to_string(entry.info.nameIndex) + "}";
      first = false;
      return;
    }
    char line[96];
    if (directory)
      std::snprintf(line, sizeof line, "%12s %12s  %-9s  ", "-", "-", "-");
    else
      std::snprintf(line, sizeof line, "%12u %12llu  %-9s  ", entry.info.fileSize,
                    static_cast<unsigned long long>(storedSize), FilterText(entry.info).c_str());
    const std::string name = entry.depth == 0 ? entry.path : entry.info.name;
    out += line + std::string(2 * entry.depth, ' ') + Printable(name) + (directory && name != "\\" ? "\\" : "") + "\n";
  });
  if (!found) session.Fail("no " + top + " in " + package);
  if (json) {
    out += "\n], \"files\": " + std::to_string(files) + ", \"folders\": " + std::to_string(folders) +
           ", \"bytes\": " + std::to_string(bytes) + ", \"storedBytes\": " + std::to_string(storedBytes) + "}\n";
  } else {
    out += std::to_string(files) + " files, " + std::to_string(folders) + " folders, " + HumanBytes(bytes) + " (" +
           HumanBytes(storedBytes) + " stored)\n";
  }
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

}  // namespace

// The spec is built on the first call and lives until the program ends, so callers may keep a
// pointer to it. Its counts 1 and 2 match the one or two positionals that Run indexes.
const CommandSpec& LsCommand() {
  static const CommandSpec spec{
      "ls",
      "[options] PACKAGE [PATH]",
      "list the tree of a package with sizes, stored sizes and filters",
      "Lists PATH (default: the whole package) and everything below it, depth first.\n"
      "SIZE is the size of a file, STORED the bytes it takes in the package, FILTER its\n"
      "compression (none, zlib, lzma) and compression unit. PACKAGE may also name a package\n"
      "stored in a zip archive as ARCHIVE.zip:INNER.vfs.",
      {{"json", 0, "", "write the listing as JSON"}, kKeyFileOption, kKeyEnvOption, kVerboseOption},
      1,
      2,
      false,
      Run,
  };
  return spec;
}

}  // namespace kyrrel_tool
