// Writes the block maps of a branch's large files into the bucket folder, each under the
// key its file's MD5 names (see quoveralib/blockmap.h). A map that exists is left alone:
// its key says which bytes it describes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "featurelist.h"
#include "treescan.h"

namespace publish {

// entries[i] describes tree[i] (both sorted by path). Maps the files at or above
// kBlockMapMinFileSize lack are made from the published objects' bytes, in parallel;
// written counts them. False with a message in error.
bool PutBlockMaps(const std::vector<TreeFile>& tree, const std::vector<FeatureEntry>& entries,
                  const std::string& bucketFolder, size_t& written, std::string& error);

}  // namespace publish
