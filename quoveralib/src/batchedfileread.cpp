/*
 * Keeps reading until end of file, so short reads are joined, and settles the batch's message by
 * outcome.
 */
#include "batchedfileread.h"

namespace Quovera {

BatchedRead ReadIntoBatch(port::RegularFileReader& file, uint64_t size, Md5Batch& batch, uint64_t& got) {
  char* room = batch.Extend(size + 1);
  got = 0;
  while (got <= size) {
    const int64_t n = file.Read(room + got, size + 1 - got);
    if (n < 0) {
      batch.DiscardMessage();
      return BatchedRead::kFailed;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
  }
  if (got > size) return BatchedRead::kGrew;
  // A file that shrank gives back more than the spare byte: size 10 with 7 read trims 4.
  batch.Trim(size + 1 - got);
  batch.EndMessage();
  return BatchedRead::kEnded;
}

}  // namespace Quovera
