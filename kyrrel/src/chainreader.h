// Reads block chains of one package file: the block list of a chain (the free list, a
// file's blocks) and stored bytes of files along their chains.
//
// Every head is read through the IO layer and checked: it must carry the "data" tag,
// span at least one sector and lie inside the data area and the file; a chain that
// comes back to a block it visited, or spans more sectors than the data area holds,
// fails with 22 (a short read or a head outside the file with 5). So no chain walk of a
// damaged package loops or strays.
//
// The reader remembers the blocks of the file it read last, so later ranges of that
// file cost one read per block they touch, and a range near the start of a chain comes
// with the chain's first head in one vectored read, straight into the caller's buffer.
// No lock: the owner's lock covers it.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

class ChainReader {
 public:
  // The package file to read: its IO, open handle, header and length, all owned by the
  // caller and read at every call (a writer grows the data area and the file).
  void Attach(VFS_IO* io, IOHandle file, const VFS_HEAD* head, const uint64_t* fileLength);
  // Forgets the file and every chain it knew.
  void Detach();

  // The blocks of the chain starting at first, up to its end or until their payload
  // reaches limit bytes (0: no limit).
  bool ReadChain(uint64_t first, uint64_t limit, std::vector<VFS_DATA_BLOCK_INFO>& blocks);

  // Stored bytes [offset, offset + size) of the file nameIndex, whose chain starts at
  // first and holds savedSize bytes, into buffer. False with 5 when the range passes
  // savedSize or the chain ends early, 22 for a damaged chain.
  bool ReadStored(uint32_t nameIndex, uint64_t first, uint32_t savedSize, uint32_t offset, uint32_t size,
                  uint8_t* buffer);
  // What is known of a file's chain is dropped (its blocks changed or it is gone).
  void Forget(uint32_t nameIndex);

 private:
  struct BlockSpan {
    uint64_t offset;       // of the block head
    uint64_t streamStart;  // position of its payload in the file's stored bytes
    uint64_t capacity;     // payload bytes
  };

  // One walk along a chain: each head read and checked, loops and overlong chains caught.
  class Walk {
   public:
    Walk() = default;
    explicit Walk(uint64_t first) : m_next(first) {}
    bool AtEnd() const { return m_next == 0; }
    // Reads the next head and, in the same read, payloadSize bytes after it into
    // payload (payloadGot: how many came). REQUIRES: !AtEnd().
    bool Next(const ChainReader& reader, VFS_DATA_BLOCK_INFO& block, uint8_t* payload = nullptr,
              uint32_t payloadSize = 0, uint32_t* payloadGot = nullptr);

   private:
    bool Visit(uint64_t offset);

    uint64_t m_next = 0;
    uint64_t m_sectors = 0;
    std::vector<uint64_t> m_visited;          // while the chain is short
    std::unordered_set<uint64_t> m_visitedSet;  // once it is long
  };

  // Extends the remembered chain by one block.
  bool Extend(uint8_t* payload, uint32_t payloadSize, uint32_t* payloadGot);

  VFS_IO* m_io = nullptr;
  IOHandle m_file = nullptr;
  const VFS_HEAD* m_head = nullptr;
  const uint64_t* m_fileLength = nullptr;

  uint32_t m_nameIndex = UINT32_MAX;  // the remembered file
  std::vector<BlockSpan> m_blocks;    // its blocks as far as they are known
  Walk m_walk;                        // continues after the last known block
};

}  // namespace kyrrel
