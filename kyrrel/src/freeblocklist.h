// The free blocks of a package loaded for writing: those free at load time, in chain
// order (neighbours in the file joined), which allocations take from, and those freed
// since the load, which join the front of the list only at the save (so that the data
// the backup's metadata describes stays intact until the save has completed). No lock:
// the owner's covers it.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "vfs_format.h"
#include "vfs_io.h"

namespace kyrrel {

class FreeBlockList {
 public:
  using Blocks = std::vector<VFS_DATA_BLOCK_INFO>;

  // The list as read from the package (chain order); nothing pending.
  void Assign(const std::vector<VFS_DATA_BLOCK_INFO>& blocks);
  void Clear();
  // Joins free blocks that follow one another in the file into one block, at the place of
  // the first of them in the list.
  void MergeNeighbours(uint32_t sectorSize);

  // Takes blocks for needed payload bytes. Best fit first: the smallest free block that
  // holds them all as one block (the first such one in list order) is taken, whole when
  // it has exactly the sectors needed, else its first sectors. A file written again at
  // its old size so gets a block like the one it left, and files stay in one block
  // instead of being cut into chains of pieces of others, whose freed pieces would not
  // fit the next file: either way the package would keep growing while its free space
  // stays. When no block is large enough, the blocks are taken from the front: whole
  // when they hold less than the rest + one sector, else split. Appends them to taken;
  // got receives their payload bytes, which fall short of needed only when the list
  // runs out.
  void Allocate(uint64_t needed, uint32_t sectorSize, std::vector<VFS_DATA_BLOCK_INFO>& taken, uint64_t& got);
  // Blocks that become free at the save, in front of those already pending.
  void FreeLater(const std::vector<VFS_DATA_BLOCK_INFO>& blocks);
  // The save: the pending blocks move to the front of the list, in their order.
  void ReleasePending();

  // The free blocks in list order.
  Blocks Free() const;
  // Offset of the first free block, 0 when there is none.
  uint64_t FirstOffset() const { return m_free.empty() ? 0 : m_free.begin()->second.offset; }
  uint64_t PayloadBytes(uint32_t sectorSize) const;

  // Writes the heads of a chain of free blocks in list order (each pointing at the next,
  // the last at 0).
  static bool WriteChain(VFS_IO& io, IOHandle file, const Blocks& blocks);

 private:
  // A block's place in the list: smaller comes first. Blocks put in front get places
  // below the first one, so nothing is renumbered.
  using Place = int64_t;
  using List = std::map<Place, VFS_DATA_BLOCK_INFO>;

  void Insert(Place place, const VFS_DATA_BLOCK_INFO& block);
  void Erase(List::iterator block);
  // Takes block whole when it has at most sectors sectors, else its first sectors.
  void Take(List::iterator block, uint32_t sectors, uint32_t sectorSize, std::vector<VFS_DATA_BLOCK_INFO>& taken,
            uint64_t& got);

  List m_free;
  // The places of the free blocks of each sector count, for the best fit.
  std::map<uint32_t, std::set<Place>> m_bySectors;
  std::vector<VFS_DATA_BLOCK_INFO> m_pending;
};

}  // namespace kyrrel
