/*
 * Fills a branch configuration from the root node of its document: three required texts, two file
 * lists and one text sequence per packer kind. The lists are appended to, so the target is
 * expected to be fresh.
 */
#include "quoveralib/branchconfiguration.h"

#include "yamlfields.h"

namespace Quovera {

void BranchConfiguration::ParseNode(const YAML::Node& root) {
  using namespace yamlfields;
  Path = RequiredText(root, "Path");
  FeatureFile = RequiredText(root, "FeatureFile");
  FilterFile = RequiredText(root, "FilterFile");
  for (std::string& file : TextList(root, "VersionFiles")) VersionFiles.push_back(std::move(file));
  ForEachPair(root, "Packer", [&](const std::string& kind, const YAML::Node& value) {
    Packer.emplace(kind, SequenceTexts(value, "Packer " + kind));
  });
  for (std::string& file : TextList(root, "LargeFiles")) LargeFiles.push_back(std::move(file));
}

}  // namespace Quovera
