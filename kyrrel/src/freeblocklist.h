// The free blocks of a package loaded for writing: those free at load time, in chain
// order, which allocations take from the front, and those freed since the load, which
// join the front of the list only at the save (so that the data the backup's metadata
// describes stays intact until the save has completed). No lock: the owner's covers it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

class FreeBlockList {
 public:
  using Blocks = std::deque<VFS_DATA_BLOCK_INFO>;

  // The list as read from the package (chain order); nothing pending.
  void Assign(const std::vector<VFS_DATA_BLOCK_INFO>& blocks);
  void Clear();

  // Takes blocks from the front for needed payload bytes, first fit: a block that holds
  // less than needed + one sector is taken whole, a larger one is split (its first
  // sectors are taken). Appends them to taken; got receives their payload bytes, which
  // fall short of needed only when the list runs out.
  void Allocate(uint64_t needed, uint32_t sectorSize, std::vector<VFS_DATA_BLOCK_INFO>& taken, uint64_t& got);
  // Blocks that become free at the save, in front of those already pending.
  void FreeLater(const std::vector<VFS_DATA_BLOCK_INFO>& blocks);
  // The save: the pending blocks move to the front of the list, in their order.
  void ReleasePending();

  const Blocks& Free() const { return m_free; }
  // Offset of the first free block, 0 when there is none.
  uint64_t FirstOffset() const { return m_free.empty() ? 0 : m_free.front().offset; }
  uint64_t PayloadBytes(uint32_t sectorSize) const;

  // Writes the heads of a chain of free blocks in list order (each pointing at the next,
  // the last at 0).
  static bool WriteChain(VFS_IO& io, IOHandle file, const Blocks& blocks);

 private:
  Blocks m_free;
  std::vector<VFS_DATA_BLOCK_INFO> m_pending;
};

}  // namespace kyrrel
