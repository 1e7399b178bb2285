#include "overwritecheck.h"

#include <map>

#include "quoveralib/pathrules.h"

namespace Quovera {
namespace {

// The file a name lands on: a game package of its top-level directory (which compares
// inner paths without regard to case) or a file of the game folder.
std::string Place(const std::string& path, const TargetPlaces& places) {
  if (places.kinds.IsPacked(path)) {
    const std::string top(PackerKinds::TopDirectory(path));
    return "package " + top + "\n" + FoldAsciiCase(path.substr(top.size()));
  }
  return "folder\n" + (places.foldsCase ? FoldAsciiCase(path) : path);
}

}  // namespace

std::string FindOverwritingNames(const FeatureMap& target, const TargetPlaces& places) {
  std::map<std::string, std::string> named;  // place -> the name shown for it
  // The two lists are installed as plain files, whatever directory they are in.
  const auto plain = [&](const std::string& name) {
    return "folder\n" + (places.foldsCase ? FoldAsciiCase(name) : name);
  };
  named.emplace(plain(places.featureFile), QuotedName(places.featureFile) + " (the feature list)");
  named.emplace(plain(places.filterFile), QuotedName(places.filterFile) + " (the filter file)");
  for (const auto& [path, digest] : target) {
    const auto taken = named.emplace(Place(path, places), QuotedName(path));
    if (!taken.second) return taken.first->second + " and " + QuotedName(path);
  }
  return {};
}

}  // namespace Quovera
