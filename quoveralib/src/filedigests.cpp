#include "filedigests.h"

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <cstdint>
#include <vector>

#include "batchedfileread.h"
#include "md5batch.h"
#include "port/regular_file.h"
#include "quoveralib/pathrules.h"
#include "storageclient/digest.h"

namespace Quovera {
namespace {

// Files below this size go into the batch; larger ones would only keep lanes waiting
// for the one long message.
constexpr uint64_t kBatchedFileSize = uint64_t{1} << 20;
// A thread's batch is hashed once it holds this much.
constexpr size_t kBatchBytes = size_t{4} << 20;
// Files per task at least: a batch fills only with the files of its own task.
constexpr size_t kFilesPerTask = 64;
constexpr size_t kStreamBlock = size_t{1} << 20;

// Hashes the rest of file into md5; false on a failed read.
bool StreamRest(port::RegularFileReader& file, Nimbra::HttpClient::Md5Stream& md5) {
  thread_local std::vector<char> block(kStreamBlock);
  for (;;) {
    const int64_t n = file.Read(block.data(), block.size());
    if (n < 0) return false;
    if (n == 0) return true;
    md5.Update(block.data(), static_cast<size_t>(n));
  }
}

// The digest of one file: "" when it is not read, and the batch message index through
// batched when it went into the batch (its digest comes with the batch's).
std::string HashFile(const std::string& path, Md5Batch& batch, bool& batched) {
  batched = false;
  port::RegularFileReader file(path);
  if (file.GetState() != port::RegularFileReader::State::kOpen) return {};
  const uint64_t size = file.Size();
  if (size < kBatchedFileSize) {
    uint64_t got = 0;
    switch (ReadIntoBatch(file, size, batch, got)) {
      case BatchedRead::kEnded:
        batched = true;
        return {};
      case BatchedRead::kFailed:
        return {};
      case BatchedRead::kGrew:
        break;
    }
  }
  // A large file, or one that grew: streamed, after what was already read.
  Nimbra::HttpClient::Md5Stream md5;
  md5.Update(batch.CurrentData(), batch.CurrentSize());
  batch.DiscardMessage();
  if (!StreamRest(file, md5)) return {};
  return FoldAsciiCase(md5.Finish());
}

}  // namespace

std::vector<std::string> FileDigests(const std::vector<std::string>& paths) {
  std::vector<std::string> digests(paths.size());
  tbb::enumerable_thread_specific<Md5Batch> batches;
  tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size(), kFilesPerTask),
                    [&](const tbb::blocked_range<size_t>& range) {
                      Md5Batch& batch = batches.local();
                      batch.Clear();
                      std::vector<size_t> owners;  // the path of each message of the batch
                      auto hashBatch = [&] {
                        std::vector<std::string> hashed = batch.Digests();
                        for (size_t k = 0; k < owners.size(); ++k) digests[owners[k]] = std::move(hashed[k]);
                        batch.Clear();
                        owners.clear();
                      };
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        bool batched = false;
                        digests[i] = HashFile(paths[i], batch, batched);
                        if (batched) owners.push_back(i);
                        if (batch.Bytes() >= kBatchBytes) hashBatch();
                      }
                      hashBatch();
                    });
  return digests;
}

}  // namespace Quovera
