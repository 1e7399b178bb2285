// Reads a small file whole into a new message of an Md5Batch, so that its digest comes
// with the batch's. One byte more than the file held when it was opened is asked for, to
// tell that it grew meanwhile.
#pragma once

#include <cstdint>

#include "md5batch.h"
#include "port/regular_file.h"

namespace Quovera {

enum class BatchedRead {
  kEnded,   // the message holds the whole file and is ended
  kGrew,    // the file grew: the message holds what was read and is left open, for the
            // caller to hash as the start of a stream and then discard
  kFailed,  // a read failed (file.Error() says why); the message is discarded
};

// size: the file's size when it was opened. got: the bytes read.
BatchedRead ReadIntoBatch(port::RegularFileReader& file, uint64_t size, Md5Batch& batch, uint64_t& got);

}  // namespace Quovera
