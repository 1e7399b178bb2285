// The vector kernel of Md5Batch: sixteen MD5 messages side by side, one per lane of a
// 512-bit register. Kept apart because it is compiled for those instructions and may
// only run where the processor has them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quovera::md5lanes {

// A padded message: whole 64-byte blocks at base + offset.
struct Job {
  uint32_t offset = 0;
  uint32_t blocks = 0;
};

// Writes the digest of jobs[i] to the 16 bytes at digests + 16 * i. Every job has at least one block, and
// base + 0 starts one. Jobs are taken in their order as lanes come free: longest first
// keeps all lanes busy to the end.
void DigestJobs(const char* base, const Job* jobs, size_t count, unsigned char* digests);

}  // namespace Quovera::md5lanes
