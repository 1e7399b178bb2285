/*
 * Finds the ids under which "/main.yaml" offers a branch and checks that its tree would be
 * recognised as one of them. OfferedIds supplies the ids; CheckTreeDetection finds the executable
 * in the sorted tree, reads its product version and looks that up in the VersionMap, using the
 * hosts of the directory-server file when the major version is 0. Both load the document through
 * LoadDynamic with the program's own loader. Problems are returned as message text, and an empty
 * string means the tree passed. Nothing is written and no state is kept between calls.
 */
#include "treedetection.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>

#include "quoveralib/branchdetection.h"
#include "quoveralib/dynamicconfiguration.h"
#include "quoveralib/gamelayout.h"
#include "quoveralib/qvexception.h"

namespace publish {
namespace {

// The source of the tree file at path, or empty.
std::string SourceOf(const std::vector<TreeFile>& tree, const std::string& path) {
  // The binary search needs the tree sorted by path in std::string order, as ScanTree is declared
  // to deliver it; in another order a file that is present could be missed. The empty result is
  // how callers recognise a file that is not in the tree.
  const auto it = std::lower_bound(tree.begin(), tree.end(), path,
                                   [](const TreeFile& file, const std::string& p) { return file.path < p; });
  return it != tree.end() && it->path == path ? it->source : std::string();
}

// Whether the file at path goes into the game's packages: its top-level folder is listed
// under a packing kind (matched as the switch matches it, with letter case).
bool IsPacked(const BranchSettings& settings, const std::string& path) {
  const size_t slash = path.find('/');
  // A file at the root of the tree has no top-level folder and so is never packed.
  if (slash == std::string::npos) return false;
  // Only this one packing kind counts. A folder listed under another kind, such as Brolt under
  // "default" in the tests, is still treated as plain.
  const auto packed = settings.packer.find(std::string(kPackerBrannox));
  return packed != settings.packer.end() &&
         std::find(packed->second.begin(), packed->second.end(), path.substr(0, slash)) != packed->second.end();
}

// Expects a path for which IsPacked returned true, which guarantees the slash that ends the folder
// name.
std::string PackedMessage(const std::string& path) {
  return "detection reads " + Quoted(path) + " as a plain file of the game, but the branch keeps " +
         Quoted(path.substr(0, path.find('/'))) + " in packages (Packer " + std::string(kPackerBrannox) + ")";
}

// Joins the quoted ids for a message: beta and gamma become "beta" or "gamma". An empty list gives
// empty text.
std::string Names(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += (text.empty() ? "" : " or ") + Quoted(id);
  return text;
}

// The document as the program loads it; false when it holds nothing the program reads.
bool LoadDynamic(const std::string& text, Quovera::DynamicConfiguration& dynamic, std::string& error) {
  // There are two kinds of false. With error left empty the document offers nothing, being empty,
  // no mapping or not loaded; with error set, reading it threw an exception. CheckTreeDetection
  // words its answer by that difference.
  try {
    // The program's loader logs an unusable document; one that is no mapping offers nothing.
    if (text.empty() || !YAML::Load(text).IsMap()) return false;
    dynamic.LoadConfiguration(text.c_str());
    return dynamic.IsLoaded();
  } catch (const Quovera::QVException& exception) {
    error = "\"/main.yaml\" cannot be read as the program reads it: " + exception.Message();
  } catch (const std::exception& exception) {
    error = std::string("\"/main.yaml\" cannot be read as the program reads it: ") + exception.what();
  }
  return false;
}

}  // namespace

// The error is dropped, so a document that cannot be read gives the same empty list as one that
// does not offer the branch.
std::vector<std::string> OfferedIds(const std::string& mainYaml, const std::string& configFile) {
  Quovera::DynamicConfiguration dynamic;
  std::string error;
  std::vector<std::string> ids;
  if (!LoadDynamic(mainYaml, dynamic, error)) return ids;
  for (const auto& [id, branch] : dynamic.VersionSwitch) {
    // The paths must match exactly, and several ids may share one ConfigFile, so the search does
    // not stop at the first.
    if (branch.ConfigFile == configFile) ids.push_back(id);
  }
  return ids;
}

// The checks run from cheap to costly, and the first that fails supplies the message. ids should
// not be empty: the messages name the branches from it, and a found id passes only if it is listed
// there.
std::string CheckTreeDetection(const BranchSettings& settings, const std::vector<TreeFile>& tree,
                               const std::string& gameName, const std::string& mainYaml,
                               const std::vector<std::string>& ids) {
  const std::string branches = "branch " + Names(ids);
  if (gameName.empty()) {
    return branches + " is offered in \"/main.yaml\": GameName (the game's executable in the tree) is needed to "
           "check that the tree detects as that branch";
  }
  // Tree paths use "/", so Bin\Vortana.exe has to become Bin/Vortana.exe before the search, which
  // compares whole paths.
  const std::string exePath = Quovera::ForwardSlashes(gameName);
  const std::string exe = SourceOf(tree, exePath);
  if (exe.empty()) return "the game's executable " + Quoted(exePath) + " is not a file of the tree";
  if (IsPacked(settings, exePath)) return PackedMessage(exePath);
  Quovera::DynamicConfiguration dynamic;
  std::string error;
  if (!LoadDynamic(mainYaml, dynamic, error)) return error.empty() ? "\"/main.yaml\" offers no branch" : error;

  std::string failedCall;
  // The version is read from the file on disk behind the tree entry. On failure failedCall names
  // the call that failed, for example GetFileVersionInfoSize, and the message passes it on.
  const std::optional<Quovera::ProductVersionNumbers> version = Quovera::ReadProductVersion(exe, failedCall);
  if (!version) {
    return "the game's executable " + Quoted(exePath) + " has no product version the program can read (" + failedCall +
           " fails), so the tree detects as no branch, not as " + branches;
  }
  const std::string versionText = Quovera::VersionText(*version);
  // The directory-server file matters only for major version 0, so for other versions it may lie
  // in a package without causing a refusal.
  if (version->major == 0 && IsPacked(settings, Quovera::kDirServerFile)) return PackedMessage(Quovera::kDirServerFile);
  // This is empty when the tree lacks the file. That is not refused here, because with a major
  // version such as 4 the lookup does not depend on it; for 0 it comes back as kNoDirServerFile.
  const std::string dirServer = SourceOf(tree, Quovera::kDirServerFile);
  Quovera::BranchLookup lookup;
  try {
    lookup = Quovera::LookUpBranch(*version, dirServer, dynamic.VersionMap);
  } catch (const std::exception& exception) {
    return std::string("the tree's directory-server file cannot be read: ") + exception.what();
  }
  // Names the evidence that decided, the hosts or the major version, so that the messages below
  // fit both ways of detection.
  const std::string told = version->major == 0 ? std::string("the hosts of ") + Quovera::kDirServerFile
                                               : "major version " + std::to_string(version->major);
  switch (lookup.outcome) {
    case Quovera::BranchLookupOutcome::kFound:
      // Any of the offered ids will do. If major 3 maps to alpha and ids holds only beta, the
      // lookup succeeds but the tree is still refused, with both branches named.
      if (std::find(ids.begin(), ids.end(), lookup.id) != ids.end()) return {};
      return "the tree detects as branch " + Quoted(lookup.id) + ", not as " + branches + ": " + Quoted(exePath) +
             " has product version " + versionText + " and VersionMap maps " + told + " to " + Quoted(lookup.id);
    case Quovera::BranchLookupOutcome::kNoMatch:
      return "the tree detects as no branch, not as " + branches + ": " + Quoted(exePath) + " has product version " +
             versionText + " and VersionMap maps nothing to " + told;
    case Quovera::BranchLookupOutcome::kNoDirServerFile:
      return "the tree detects as no branch, not as " + branches + ": " + Quoted(exePath) + " has product version " +
             versionText + ", whose branch is told by " + Quovera::kDirServerFile + ", and the tree has no such file";
    // In these three outcomes the directory-server file exists but its content is unusable. They
    // share the message after the switch, which adds lookup.detail only for kUnreadable.
    case Quovera::BranchLookupOutcome::kNoServer:
    case Quovera::BranchLookupOutcome::kNoDirServer:
    case Quovera::BranchLookupOutcome::kUnreadable:
      break;
  }
  return "the tree detects as no branch, not as " + branches + ": its " + Quovera::kDirServerFile +
         (lookup.outcome == Quovera::BranchLookupOutcome::kNoServer      ? " has no Server element"
          : lookup.outcome == Quovera::BranchLookupOutcome::kNoDirServer ? " has no DirServer element"
                                                                         : " cannot be read (" + lookup.detail + ")");
}

}  // namespace publish
