// The configuration of the branch being switched to, downloaded when a switch begins:
// where its files lie and how they are packed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quoveralib/baseconfiguration.h"

namespace Quovera {

class BranchConfiguration : public BaseConfiguration {
 public:
  std::string Path;         // where the branch's files lie in the bucket
  std::string FeatureFile;  // the branch's feature list
  std::string FilterFile;   // the branch's diff filter file
  std::map<std::string, std::vector<std::string>> Packer;  // packer kind -> top-level directories
  std::vector<std::string> VersionFiles;
  std::vector<std::string> LargeFiles;

 protected:
  void ParseNode(const YAML::Node& root) override;
};

}  // namespace Quovera
