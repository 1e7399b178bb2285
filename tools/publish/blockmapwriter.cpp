/*
 * Gives large tree files a block map, an encoded list of the chunks their bytes split into.
 * PutBlockMaps picks the entries that need one and spreads them over parallel workers; MapOfFile
 * chunks the source file and encodes the result, which is then stored under the MD5 key. The first
 * failure stops further work.
 */
#include "blockmapwriter.h"

#include <tbb/parallel_for.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "objectwriter.h"
#include "quoveralib/blockmap.h"

namespace publish {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The block map of the file at path, which must still hold size bytes.
bool MapOfFile(const std::string& path, uint64_t size, std::string& map, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  Quovera::BlockMap blocks;
  blocks.fileSize = size;
  Quovera::ChunkStream([&](char* buffer, size_t want) { return std::fread(buffer, 1, want, file.get()); },
                       [&](const Quovera::BlockChunk& chunk, const char*) {
                         blocks.chunks.push_back(chunk);
                         return true;
                       });
  // fread returns a short count both at the end and on an error, so the chunk lengths are summed:
  // a file expected to hold 100 bytes but cut to 60 gives 60 and is refused, leaving map
  // untouched.
  uint64_t chunked = 0;
  for (const Quovera::BlockChunk& chunk : blocks.chunks) chunked += chunk.length;
  if (std::ferror(file.get()) || chunked != size) {
    error = "cannot read " + path + " to its end";
    return false;
  }
  map = Quovera::EncodeBlockMap(blocks);
  return true;
}

}  // namespace

bool PutBlockMaps(const std::vector<TreeFile>& tree, const std::vector<FeatureEntry>& entries,
                  const std::string& bucketFolder, size_t& written, std::string& error) {
  std::atomic<size_t> made{0};
  std::atomic<bool> failed{false};
  std::mutex errorMutex;
  tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
    const FeatureEntry& entry = entries[i];
    if (failed || entry.size < Quovera::kBlockMapMinFileSize) return;
    const std::string target = bucketFolder + Quovera::BlockMapKey(entry.md5);
    std::error_code code;
    if (std::filesystem::is_regular_file(target, code)) return;
    std::string map, message;
    ObjectResult result;
    if (!MapOfFile(tree[i].source, entry.size, map, message) || !PutBytesObject(map, target, result, message)) {
      std::lock_guard<std::mutex> lock(errorMutex);
      // exchange returns the old value, so just the first failing worker sets error.
      if (!failed.exchange(true)) error = message;
      return;
    }
    if (result.written) ++made;
  });
  written = made;
  return !failed;
}

}  // namespace publish
