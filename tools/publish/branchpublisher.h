// Publishes a branch into a bucket folder (object key "/a/b" is the file <folder>/a/b):
// every file of its tree as an object under the branch's Path, the feature list, the
// filter file and the branch configuration; and offers it in "/main.yaml".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "branchsettings.h"
#include "featurelist.h"
#include "treescan.h"

namespace publish {

struct PublishSummary {
  size_t files = 0;                   // files of the tree
  uint64_t bytes = 0;                 // their bytes
  size_t written = 0;                 // objects written (files, feature list, filter file, configuration)
  size_t unchanged = 0;               // objects that already held the same bytes
  size_t removed = 0;                 // objects of files that left the tree since the last publication
  size_t blockMaps = 0;               // block maps written (of large files that had none)
  std::vector<FeatureEntry> entries;  // the feature list, sorted by path
  std::string featureListMd5;
  std::string filterFileMd5;
};

// Checks every name (see CheckBranchSettings, CheckTreePaths) before anything is written,
// then writes what differs, hashing the files in parallel. Objects listed by the branch's
// previous feature list whose files left the tree are removed (nothing else is; block
// maps stay, as other branches may share them). Every file of at least
// kBlockMapMinFileSize gets a block map (see blockmapwriter.h). Running
// it again with the same input changes no byte and rewrites nothing. False with a
// message in error; on a refusal nothing was written.
bool PublishBranch(const BranchSettings& settings, const std::vector<TreeFile>& tree, const std::string& bucketFolder,
                   PublishSummary& summary, std::string& error);

// Adds or updates the branch in the bucket's "/main.yaml" (see UpdateMainYaml); the file
// is rewritten only when its text changes. changed tells whether it was.
bool RegisterBranch(const std::string& bucketFolder, const BranchRegistration& registration,
                    const std::string& configFile, bool& changed, std::string& error);

}  // namespace publish
