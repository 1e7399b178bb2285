/*
 * Checks the names that make up a branch and writes its configuration as YAML. Each check returns
 * an empty string when all is well, else a message about the first entry it refuses, so checks
 * chain through early returns. CheckBranchSettings judges the settings alone; CheckTreePaths then
 * sets the tree's files against them and relies on the settings having passed, as it does not test
 * them again. BranchYaml checks nothing, so the checks have to come before it. Nothing is kept
 * between calls.
 */
#include "branchsettings.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <set>

#include "quoveralib/pathrules.h"

namespace publish {
namespace {

using Quovera::FoldAsciiCase;
using Quovera::IsSafeDirectoryName;
using Quovera::IsSafeKeyPrefix;
using Quovera::IsSafeObjectKey;
using Quovera::IsSafeRelativePath;

// A key the branch's own objects may not take: CheckBranchSettings refuses it for the
// configuration and the two lists, CheckTreePaths for the tree's files.
constexpr std::string_view kMainYamlKey = "/main.yaml";
// The longest name of one folder or file that common file systems hold, on the players'
// machines and in the bucket folder alike.
constexpr size_t kMaxNameBytes = 255;

// Text for messages only. The decision is made by IsSafeRelativePath, so a change of its rules has
// to be repeated here.
const char* const kRelativeRule =
    "a path must be relative, with \"/\" separators, no empty, \".\" or \"..\" component, no "
    "backslash, colon or control byte, not below \".tmpswitch\", at most 1024 bytes";

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below 0x20;
    // the cast keeps such names allowed.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

std::string CheckRelativeName(std::string_view what, std::string_view name) {
  if (IsSafeRelativePath(name)) return {};
  return std::string(what) + " " + Quoted(name) + " is refused: " + kRelativeRule;
}

// A list of relative paths (version files, large files): each safe, none twice.
std::string CheckPathList(std::string_view what, const std::vector<std::string>& names) {
  // Compared byte for byte: "A.dll" and "a.dll" both pass here. CheckTreePaths stops such a pair
  // later, since both would have to be files of the tree and the tree may not hold both.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (std::string error = CheckRelativeName(what, name); !error.empty()) return error;
    if (!seen.insert(name).second) return std::string(what) + " " + Quoted(name) + " is listed twice";
  }
  return {};
}

std::string CheckPacker(const std::map<std::string, std::vector<std::string>>& packer) {
  // One map serves both kinds, so a directory listed under each of them is caught too. With
  // Brannox: [Data] and default: [data], the first stores "data" -> "Brannox"; the second emplace
  // then fails and the message names both kinds.
  std::map<std::string, std::string> kindOfDirectory;  // folded directory -> kind
  for (const auto& [kind, directories] : packer) {
    if (kind != kPackerDefault && kind != kPackerBrannox) {
      return "packer kind " + Quoted(kind) + " is refused: the switch knows only \"default\" and \"Brannox\"";
    }
    for (const std::string& directory : directories) {
      if (!IsSafeDirectoryName(directory)) {
        return "packer directory " + Quoted(directory) + " (kind " + kind +
               ") is refused: it must be one safe top-level folder name";
      }
      const auto [it, added] = kindOfDirectory.emplace(FoldAsciiCase(directory), kind);
      if (!added) {
        return "packer directory " + Quoted(directory) + " is listed twice (under " + it->second + " and " + kind +
               "; letter case does not tell folders apart)";
      }
    }
  }
  return {};
}

std::string CheckFilterPatterns(const std::vector<std::string>& patterns) {
  for (const std::string& pattern : patterns) {
    if (pattern.empty()) return "an empty filter pattern is refused (it would match every path)";
    // The length 3 is given because the literal holds a NUL; without it the view would end before
    // the NUL and that byte would go unnoticed. A line break matters because the filter file holds
    // one pattern per line, so one pattern would become two.
    if (pattern.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return "filter pattern " + Quoted(pattern) + " is refused: it holds a line break or a NUL byte";
    }
  }
  return {};
}

// The branch's own objects besides its files that lie below Path, as paths relative to
// it: the two lists, and the configuration when its key begins with Path.
std::vector<std::pair<std::string, std::string>> OwnObjects(const BranchSettings& settings) {
  std::vector<std::pair<std::string, std::string>> own = {{"the feature list", settings.featureFile},
                                                          {"the filter file", settings.filterFile}};
  // The strict ">" leaves out a key equal to Path, whose relative name would be empty. With Path
  // "/live/", the key "/live/branch.yaml" yields "branch.yaml", while "/live.yaml" lies outside
  // and adds no entry.
  if (settings.configFile.size() > settings.path.size() &&
      settings.configFile.compare(0, settings.path.size(), settings.path) == 0) {
    own.emplace_back("the branch configuration", settings.configFile.substr(settings.path.size()));
  }
  return own;
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. A line feed, 0x0A, gives the
// digits 0 and A and appears as \x0A; a quote inside the name appears as \x22, so the closing
// quote is unambiguous.
std::string Quoted(std::string_view name) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '\\' || c == '"') {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

std::string ObjectKey(const BranchSettings& settings, std::string_view relativePath) {
  // Plain joining, with no separator added: it needs a Path that ends with "/", as
  // CheckBranchSettings demands. "/live/" and "data/a.bin" give "/live/data/a.bin".
  return settings.path + std::string(relativePath);
}

std::string CheckBranchSettings(const BranchSettings& settings) {
  // Path comes first because OwnObjects and ObjectKey below build on it.
  if (!IsSafeKeyPrefix(settings.path)) {
    return "Path " + Quoted(settings.path) +
           " is refused: it must begin and end with \"/\", with safe components between (no empty, \".\" or "
           "\"..\" component, backslash or control byte)";
  }
  // ConfigFile is a whole key, not a name relative to Path, so it may lie outside the branch's
  // folder.
  if (!IsSafeObjectKey(settings.configFile) || settings.configFile == kMainYamlKey) {
    return "ConfigFile " + Quoted(settings.configFile) +
           " is refused: it must be an object key beginning with \"/\" with safe components, other than "
           "\"/main.yaml\"";
  }
  if (std::string error = CheckRelativeName("FeatureFile", settings.featureFile); !error.empty()) return error;
  if (std::string error = CheckRelativeName("FilterFile", settings.filterFile); !error.empty()) return error;
  if (FoldAsciiCase(settings.featureFile) == FoldAsciiCase(settings.filterFile)) {
    return "FeatureFile and FilterFile name the same file " + Quoted(settings.featureFile);
  }
  // The names passed on their own, but the key is longer by Path and can break the length limit.
  // It can also land on the reserved key: "/" and "main.yaml" join to "/main.yaml".
  for (const auto& [what, name] : OwnObjects(settings)) {
    const std::string key = ObjectKey(settings, name);
    if (!IsSafeObjectKey(key) || key == kMainYamlKey) {
      return "the object key " + Quoted(key) + " of " + what + " is refused (too long, or \"/main.yaml\")";
    }
  }
  if (std::string error = CheckPathList("version file", settings.versionFiles); !error.empty()) return error;
  if (std::string error = CheckPathList("large file", settings.largeFiles); !error.empty()) return error;
  if (std::string error = CheckPacker(settings.packer); !error.empty()) return error;
  return CheckFilterPatterns(settings.filterPatterns);
}

// The order of paths affects only which entry a message names, not whether the tree passes.
std::string CheckTreePaths(const BranchSettings& settings, const std::vector<std::string>& paths) {
  // Folded path -> what it is, for the branch's own objects and every file.
  std::map<std::string, std::string> taken;
  for (const auto& [what, name] : OwnObjects(settings)) taken.emplace(FoldAsciiCase(name), what + " " + Quoted(name));
  for (const std::string& path : paths) {
    if (std::string error = CheckRelativeName("tree file", path); !error.empty()) return error;
    // Measures each name between slashes. For "data/a.bin" (10 bytes) the first name ends at 4;
    // the next starts at 5, where find gives npos and min turns that into 10; start becomes 11 and
    // the loop ends.
    for (size_t start = 0, end = 0; start <= path.size(); start = end + 1) {
      end = std::min(path.find('/', start), path.size());
      if (end - start > kMaxNameBytes) {
        return "tree file " + Quoted(path) + " is refused: a name in it is longer than " +
               std::to_string(kMaxNameBytes) + " bytes";
      }
    }
    const std::string key = ObjectKey(settings, path);
    if (!IsSafeObjectKey(key)) return "tree file " + Quoted(path) + " is refused: its object key is too long";
    if (key == kMainYamlKey) return "tree file " + Quoted(path) + " is refused: its object key is \"/main.yaml\"";
    // The map already holds the branch's own objects, so a tree file named like the feature list
    // fails here just as a second spelling of another tree file does.
    const auto [it, added] = taken.emplace(FoldAsciiCase(path), "tree file " + Quoted(path));
    if (!added) {
      return "tree file " + Quoted(path) + " is refused: it names the same file as " + it->second +
             " (letter case does not tell files apart)";
    }
  }
  // A file's name must not be a folder of another file.
  for (const auto& [folded, what] : taken) {
    // Looks up each parent folder: "data/sub/a.bin" tries "data", then "data/sub". This waits
    // until the map is complete, because the clashing file may come later in paths. Keys are
    // folded, so a file "Data" clashes with "data/a.bin" as well.
    for (size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1)) {
      const auto parent = taken.find(folded.substr(0, slash));
      if (parent != taken.end()) return what + " is refused: " + parent->second + " is a file, not a folder";
    }
  }
  // Exact spelling counts here, unlike above: a version file given as "data/game.exe" is refused
  // when the tree holds "Data/game.exe".
  const std::set<std::string> files(paths.begin(), paths.end());
  for (const std::string& name : settings.versionFiles) {
    if (!files.count(name)) return "version file " + Quoted(name) + " is not a file of the tree";
  }
  for (const std::string& name : settings.largeFiles) {
    if (!files.count(name)) return "large file " + Quoted(name) + " is not a file of the tree";
  }
  return {};
}

// The display name and the VersionMap value may be empty. An empty NameKey is refused, so its
// default, the id, has to be filled in before this call.
std::string CheckRegistration(const BranchRegistration& registration) {
  const std::pair<const char*, const std::string*> fields[] = {{"branch id", &registration.id},
                                                               {"NameKey", &registration.nameKey},
                                                               {"VersionMap value", &registration.versionMap},
                                                               {"display name", &registration.name}};
  if (registration.id.empty()) return "the branch id is empty";
  if (registration.nameKey.empty()) return "the NameKey is empty";
  for (const auto& [what, value] : fields) {
    if (HasControlByte(*value)) return std::string(what) + " " + Quoted(*value) + " holds a control byte";
  }
  return {};
}

// Path, the two list names, the file lists and the packer table go into the document; configFile
// and filterPatterns do not. An empty list still gets its key, with an empty sequence.
std::string BranchYaml(const BranchSettings& settings) {
  YAML::Emitter out;
  out << YAML::BeginMap;
  out << YAML::Key << "Path" << YAML::Value << settings.path;
  out << YAML::Key << "FeatureFile" << YAML::Value << settings.featureFile;
  out << YAML::Key << "FilterFile" << YAML::Value << settings.filterFile;
  out << YAML::Key << "VersionFiles" << YAML::Value << YAML::BeginSeq;
  for (const std::string& name : settings.versionFiles) out << name;
  out << YAML::EndSeq;
  out << YAML::Key << "LargeFiles" << YAML::Value << YAML::BeginSeq;
  for (const std::string& name : settings.largeFiles) out << name;
  out << YAML::EndSeq;
  out << YAML::Key << "Packer" << YAML::Value << YAML::BeginMap;
  // The map iterates in key order, so equal settings give equal bytes.
  for (const auto& [kind, directories] : settings.packer) {
    out << YAML::Key << kind << YAML::Value << YAML::BeginSeq;
    for (const std::string& directory : directories) out << directory;
    out << YAML::EndSeq;
  }
  out << YAML::EndMap;
  out << YAML::EndMap;
  // c_str() points into the emitter, so the text is copied out before the emitter is destroyed.
  return std::string(out.c_str()) + "\n";
}

}  // namespace publish
