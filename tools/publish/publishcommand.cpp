/*
 * Turns the arguments of the publish tool into one complete set of settings, in two steps that
 * share a PublishCommand. ParsePublishCommand looks only at argv and records what was given, an
 * empty string or list meaning "not given". ResolveCommand then reads the files named there,
 * builds fresh settings from the branch file, lays the options over them and stores the result
 * back in the same command. Checks that a branch file could still satisfy wait for the second
 * step, so a parsed command is not ready for publishing until it has been resolved.
 */
#include "publishcommand.h"

#include <map>
#include <string_view>

#include "branchinput.h"
#include "featurelist.h"
#include "filetext.h"

namespace publish {

// The option names are kept by hand beside the tables in ParsePublishCommand, so a new option
// needs an entry in both. --help is listed although the parser does not know it and would report
// it as an unknown argument.
const char* const kPublishUsage =
    "usage: arvendel-publish --tree DIR --bucket DIR [--branch-file FILE] [options]\n"
    "\n"
    "Publishes a branch's file tree into a bucket folder (object key /a/b is the file DIR/a/b, the\n"
    "layout storage_standin serves): every file as an object under the branch's Path, the feature\n"
    "list (\"<md5> <path>\" lines, lower-case MD5, sorted by path), the filter file and the branch\n"
    "configuration at its ConfigFile key; with --id it also offers the branch in /main.yaml.\n"
    "Objects that already hold the same bytes are not rewritten; files that left the tree since\n"
    "the last publication are removed from the branch. Names the switch would refuse, and files\n"
    "larger than a switch downloads, are refused before anything is written. The objects go in\n"
    "first, then the lists, the configuration and /main.yaml, so a failed publish leaves the\n"
    "bucket as it was for every player; running it again completes it. Progress is shown on\n"
    "standard error when the publish takes longer than a moment.\n"
    "Every file of 4 MiB or more also gets a block map at /blockmaps/<its md5> (once; branches\n"
    "share them), from which a switch fetches only the chunks its old copy lacks.\n"
    "\n"
    "  --tree DIR               the branch's files, laid out as in the game folder\n"
    "  --bucket DIR             the bucket folder\n"
    "  --branch-file FILE       the branch's settings as YAML, with the keys ConfigFile, Path,\n"
    "                           FeatureFile, FilterFile, VersionFiles, LargeFiles, Packer, Filter,\n"
    "                           Id, NameKey, Name, VersionMap, GameName; options below take\n"
    "                           precedence (list options add to the file's lists)\n"
    "  --config-file KEY        object key of the branch configuration (/branches/beta.yaml)\n"
    "  --path PREFIX            key prefix of the branch's objects (/branches/beta/)\n"
    "  --feature-file NAME      name of the feature list (default files.md5)\n"
    "  --filter-file NAME       name of the filter file (default filter.txt)\n"
    "  --version-file PATH      a version file, fetched by every switch (repeatable)\n"
    "  --large-file PATH        a large file (repeatable)\n"
    "  --packer KIND=DIR[,DIR]  top-level folders of a packer kind, default or Brannox (repeatable)\n"
    "  --filter PATTERN         a filter pattern: differing files whose path contains it are left\n"
    "                           alone by a switch (repeatable)\n"
    "  --filter-from FILE       filter patterns, one per line\n"
    "  --id ID                  offer the branch in /main.yaml under this id\n"
    "  --name-key KEY           its NameKey (default: the id)\n"
    "  --name TEXT              its display name (the Localization text of its NameKey)\n"
    "  --version-map VALUE      the directory-server host or major version that tells the branch\n"
    "  --game-name PATH         the game's executable in the tree (GameName of the static\n"
    "                           configuration); needed when the branch is offered in /main.yaml:\n"
    "                           its product version (and for major version 0 the hosts of\n"
    "                           Brolt/config/dirserver.xml) must tell this branch\n"
    "  --digest-cache FILE      where the digests of unchanged files are kept between runs\n"
    "                           (default: a file per tree and bucket under ~/.cache/arvendel-publish)\n"
    "  --no-digest-cache        read every file and object again\n"
    "  --json                   print the summary, or the failure, as one JSON object\n"
    "  --help                   print this text\n"
    "\n"
    "Exit status: 0 published, 1 refused or failed, 2 wrong command line.\n";

namespace {

bool ReadText(const std::string& path, std::string& text, std::string& error) {
  if (ReadWholeFile(path, text)) return true;
  error = "cannot read " + path;
  return false;
}

// Keeps order and duplicates. The two must be different vectors, because inserting a vector's own
// range into itself is undefined.
void Append(std::vector<std::string>& to, const std::vector<std::string>& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Cuts at every comma and keeps empty parts: "Data,Maps" gives Data and Maps, "Data," gives Data
// and an empty string. The part with no comma after it ends the loop, so even an empty text gives
// one (empty) part.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    parts.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return parts;
    start = comma + 1;
  }
}

}  // namespace

// Walks argv once from index 1 and looks each name up in two tables, one for single values and one
// for lists, with the two flags and --packer handled apart. A single value given twice keeps the
// last one; lists grow in command-line order.
std::optional<PublishCommand> ParsePublishCommand(int argc, char** argv, std::string& error) {
  PublishCommand command;
  // Options that are scalars of the settings start empty here, so ResolveCommand can tell
  // which were given.
  command.settings.featureFile.clear();
  command.settings.filterFile.clear();
  BranchSettings& settings = command.settings;
  BranchRegistration& registration = command.registration;
  // The pointers lead into the local command, so the tables are of use only while parsing. A new
  // entry that belongs to the settings or the registration also needs its line in ResolveCommand,
  // or its value is lost in the merge.
  const std::map<std::string_view, std::string*> scalars = {{"--tree", &command.tree},
                                                            {"--bucket", &command.bucket},
                                                            {"--branch-file", &command.branchFile},
                                                            {"--filter-from", &command.filterFrom},
                                                            {"--config-file", &settings.configFile},
                                                            {"--path", &settings.path},
                                                            {"--feature-file", &settings.featureFile},
                                                            {"--filter-file", &settings.filterFile},
                                                            {"--id", &registration.id},
                                                            {"--name-key", &registration.nameKey},
                                                            {"--name", &registration.name},
                                                            {"--version-map", &registration.versionMap},
                                                            {"--game-name", &command.gameName},
                                                            {"--digest-cache", &command.digestCache}};
  const std::map<std::string_view, std::vector<std::string>*> lists = {{"--version-file", &settings.versionFiles},
                                                                       {"--large-file", &settings.largeFiles},
                                                                       {"--filter", &settings.filterPatterns}};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--json") {
      command.json = true;
      continue;
    }
    if (arg == "--no-digest-cache") {
      command.noDigestCache = true;
      continue;
    }
    const auto scalar = scalars.find(arg);
    const auto list = lists.find(arg);
    // The name is checked before the value, so a mistyped last option is reported as unknown and
    // not as lacking a value.
    if (scalar == scalars.end() && list == lists.end() && arg != "--packer") {
      error = "unknown argument: " + std::string(arg);
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      error = std::string(arg) + " needs a value";
      return std::nullopt;
    }
    // Takes the next argument whatever it looks like: "--tree --json" names a folder called
    // --json. The increment keeps the loop from reading the value as an option.
    const std::string value = argv[++i];
    if (scalar != scalars.end()) {
      *scalar->second = value;
    } else if (list != lists.end()) {
      list->second->push_back(value);
    } else {
      const size_t eq = value.find('=');
      // Both sides of the first = must hold something. "Brannox=Data,Maps" has eq 7 and adds Data
      // and Maps under Brannox; "=Data" (eq 0) and "Brannox=" (eq + 1 equals the size, 8) are
      // refused.
      if (eq == 0 || eq == std::string::npos || eq + 1 == value.size()) {
        error = "--packer wants KIND=DIR[,DIR...]";
        return std::nullopt;
      }
      // The kind is created on first use, so repeating --packer with the same kind extends its
      // folders.
      Append(settings.packer[value.substr(0, eq)], SplitCommas(std::string_view(value).substr(eq + 1)));
    }
  }
  if (command.tree.empty() || command.bucket.empty()) {
    error = "--tree and --bucket are required";
    return std::nullopt;
  }
  if (command.branchFile.empty() && (command.settings.configFile.empty() || command.settings.path.empty())) {
    error = "--config-file and --path are required without --branch-file";
    return std::nullopt;
  }
  const BranchRegistration& r = command.registration;
  // With a branch file the id may still come from there, so that case waits for the same test in
  // ResolveCommand.
  if (r.id.empty() && (!r.nameKey.empty() || !r.name.empty() || !r.versionMap.empty()) && command.branchFile.empty()) {
    error = "--name-key, --name and --version-map need --id";
    return std::nullopt;
  }
  return command;
}

// Works on local copies and changes command only after the last check has passed, so a false
// return leaves it as parsed. Call it once per parsed command: the joined lists are stored back,
// and a second call would add the branch file's entries to them again.
bool ResolveCommand(PublishCommand& command, std::string& error) {
  BranchSettings settings;
  BranchRegistration registration;
  std::string gameName;
  if (!command.branchFile.empty()) {
    std::string text;
    if (!ReadText(command.branchFile, text, error)) return false;
    if (!ParseBranchInput(text, settings, registration, gameName, error)) return false;
  }
  if (!command.gameName.empty()) gameName = command.gameName;
  const BranchSettings& given = command.settings;
  if (!given.configFile.empty()) settings.configFile = given.configFile;
  if (!given.path.empty()) settings.path = given.path;
  if (!given.featureFile.empty()) settings.featureFile = given.featureFile;
  if (!given.filterFile.empty()) settings.filterFile = given.filterFile;
  // Order within each list: the branch file's entries, then the options, then for filter patterns
  // those of --filter-from.
  Append(settings.versionFiles, given.versionFiles);
  Append(settings.largeFiles, given.largeFiles);
  Append(settings.filterPatterns, given.filterPatterns);
  for (const auto& [kind, directories] : given.packer) Append(settings.packer[kind], directories);
  if (!command.filterFrom.empty()) {
    std::string text;
    if (!ReadText(command.filterFrom, text, error)) return false;
    Append(settings.filterPatterns, ParseFilterPatterns(text));
  }
  // The parser let missing keys pass when a branch file was named; here the merged values decide.
  if (settings.configFile.empty() || settings.path.empty()) {
    error = "the branch needs a ConfigFile and a Path";
    return false;
  }

  const BranchRegistration& options = command.registration;
  if (!options.id.empty()) registration.id = options.id;
  if (!options.nameKey.empty()) registration.nameKey = options.nameKey;
  if (!options.name.empty()) registration.name = options.name;
  if (!options.versionMap.empty()) registration.versionMap = options.versionMap;
  if (registration.id.empty() &&
      (!registration.nameKey.empty() || !registration.name.empty() || !registration.versionMap.empty())) {
    error = "NameKey, Name and VersionMap need an Id";
    return false;
  }
  // Comes after the merge, so an id from either source can serve as the default. An --id given
  // over a branch file that has its own NameKey keeps that NameKey.
  if (!registration.id.empty() && registration.nameKey.empty()) registration.nameKey = registration.id;

  command.settings = std::move(settings);
  command.registration = std::move(registration);
  command.gameName = std::move(gameName);
  return true;
}

}  // namespace publish
