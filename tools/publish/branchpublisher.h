// Publishes a branch into a bucket folder (object key "/a/b" is the file <folder>/a/b):
// every file of its tree as an object under the branch's Path, the feature list, the
// filter file and the branch configuration; and offers it in "/main.yaml".
//
// A player may be switching while a branch is published, and a publish may fail at any
// step, so the steps keep each published state consistent:
//   1. validate everything: names, sizes, the "/main.yaml" update, detection;
//   2. write the objects of new and changed files (staged beside their places, then put
//      in place once every one is staged, keeping the previous bytes until all are);
//   3. the feature list and the filter file;
//   4. the branch configuration;
//   5. "/main.yaml";
//   6. remove the objects of files that left the tree.
// A refusal in step 1 writes nothing; a failure in step 2 leaves the previous state (the
// staged files are removed, objects put in place get their previous bytes back); a
// failure later leaves a consistent state; running the publish again completes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "branchsettings.h"
#include "digestcache.h"
#include "featurelist.h"
#include "treescan.h"

namespace publish {

struct PublishProgress {
  size_t filesDone = 0;  // tree files compared with their objects or staged
  size_t files = 0;
  uint64_t bytesDone = 0;
  uint64_t bytes = 0;
};

struct PublishOptions {
  // Offers the branch in "/main.yaml" when set.
  std::optional<BranchRegistration> registration;
  // The game's executable in the tree ('\' or '/'): needed when the branch is offered,
  // to check that the tree detects as it.
  std::string gameName;
  // Digests of unchanged files and objects; null: every file is hashed.
  DigestCache* cache = nullptr;
  // Called after each tree file, from any thread, one call at a time.
  std::function<void(const PublishProgress&)> progress;
  // For tests of failures part-way: called before the object at key is staged, and before
  // it is put in place; a non-empty result fails that step with it as the message.
  std::function<std::string(const std::string& key)> failWrite;
  std::function<std::string(const std::string& key)> failPlacing;
};

struct PublishSummary {
  size_t files = 0;                         // files of the tree
  uint64_t bytes = 0;                       // their bytes
  size_t written = 0;                       // objects written (files, feature list, filter file, configuration)
  size_t unchanged = 0;                     // objects that already held the same bytes
  size_t removed = 0;                       // objects of files that left the tree since the last publication
  size_t blockMaps = 0;                     // block maps written (of large files that had none)
  std::string mainYaml = "not registered";  // or "updated", "unchanged"
  std::vector<FeatureEntry> entries;        // the feature list, sorted by path
  std::string featureListMd5;
  std::string filterFileMd5;
};

// Publishes the tree in the steps above. Every file of at least kBlockMapMinFileSize gets
// a block map (see blockmapwriter.h); block maps are never removed, as other branches may
// share them. Running it again with the same input changes no byte and rewrites nothing.
// False with a message in error.
bool PublishBranch(const BranchSettings& settings, const std::vector<TreeFile>& tree, const std::string& bucketFolder,
                   const PublishOptions& options, PublishSummary& summary, std::string& error);

}  // namespace publish
