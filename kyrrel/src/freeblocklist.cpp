/*
 * Keeps the free blocks in two indexes that must agree: m_free, ordered by place, and m_bySectors,
 * which finds the places of a given sector count. Insert and Erase change both together, while
 * Clear and MergeNeighbours empty both. Allocate picks a block and hands it to Take, which removes
 * it and puts back what is left over. FreeLater only gathers blocks in m_pending, where no
 * allocation sees them until ReleasePending inserts them.
 */
#include "freeblocklist.h"

#include <algorithm>
#include <cstring>

namespace kyrrel {

void FreeBlockList::Assign(const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  Clear();
  Place place = 0;
  for (const VFS_DATA_BLOCK_INFO& block : blocks) Insert(place++, block);
}

void FreeBlockList::MergeNeighbours(uint32_t sectorSize) {
  std::vector<std::pair<VFS_DATA_BLOCK_INFO, Place>> byOffset;
  byOffset.reserve(m_free.size());
  for (const auto& [place, block] : m_free) byOffset.push_back({block, place});
  std::sort(byOffset.begin(), byOffset.end(),
            [](const auto& a, const auto& b) { return a.first.offset < b.first.offset; });
  m_free.clear();
  m_bySectors.clear();
  for (size_t i = 0; i < byOffset.size();) {
    auto [block, place] = byOffset[i];
    size_t next = i + 1;
    // With 512-byte sectors, a block at 1024 with 2 sectors ends at 2048 and absorbs one starting
    // there; the grown block is then compared with the next. The sum is checked in 64 bits because
    // sectorCount must still fit in 32.
    while (next < byOffset.size() &&
           byOffset[next].first.offset == block.offset + static_cast<uint64_t>(block.sectorCount) * sectorSize &&
           static_cast<uint64_t>(block.sectorCount) + byOffset[next].first.sectorCount <= UINT32_MAX) {
      block.sectorCount += byOffset[next].first.sectorCount;
      place = std::min(place, byOffset[next].second);
      ++next;
    }
    Insert(place, block);
    i = next;
  }
}

void FreeBlockList::Clear() {
  m_free.clear();
  m_bySectors.clear();
  m_pending.clear();
}

void FreeBlockList::Insert(Place place, const VFS_DATA_BLOCK_INFO& block) {
  // The place must be unused: emplace would keep the old block, while m_bySectors would still
  // record the new size.
  m_free.emplace(place, block);
  m_bySectors[block.sectorCount].insert(place);
}

void FreeBlockList::Erase(List::iterator block) {
  const auto sized = m_bySectors.find(block->second.sectorCount);
  sized->second.erase(block->first);
  // Allocate reads the first place of whichever set lower_bound finds, so an empty set must not
  // stay behind.
  if (sized->second.empty()) m_bySectors.erase(sized);
  m_free.erase(block);
}

void FreeBlockList::Allocate(uint64_t needed, uint32_t sectorSize, std::vector<VFS_DATA_BLOCK_INFO>& taken,
                             uint64_t& got) {
  got = 0;
  if (needed == 0) return;
  const uint64_t whole = SectorsForPayload(needed, sectorSize);
  // A count above 32 bits fits no single block, and casting it would search for a wrong, smaller
  // size.
  const auto fits = whole <= UINT32_MAX ? m_bySectors.lower_bound(static_cast<uint32_t>(whole)) : m_bySectors.end();
  if (fits != m_bySectors.end()) {
    Take(m_free.find(*fits->second.begin()), static_cast<uint32_t>(whole), sectorSize, taken, got);
    return;
  }
  while (!m_free.empty() && got < needed) {
    // Worked out anew for each block from the bytes still missing.
    const uint64_t rest = SectorsForPayload(needed - got, sectorSize);
    Take(m_free.begin(), static_cast<uint32_t>(std::min<uint64_t>(rest, UINT32_MAX)), sectorSize, taken, got);
  }
}

void FreeBlockList::Take(List::iterator block, uint32_t sectors, uint32_t sectorSize,
                         std::vector<VFS_DATA_BLOCK_INFO>& taken, uint64_t& got) {
  // Copied first, because Erase invalidates the iterator.
  const VFS_DATA_BLOCK_INFO free = block->second;
  const Place place = block->first;
  Erase(block);
  if (free.sectorCount <= sectors) {
    taken.push_back(free);
    got += BlockPayloadCapacity(free.sectorCount, sectorSize);
    return;
  }
  // The first sectors are taken; the rest stays free at the same place in the list.
  taken.push_back({free.offset, sectors});
  // Taking 3 of 10 sectors of 512 bytes at offset 4096 leaves 7 sectors at 5632.
  Insert(place, {free.offset + static_cast<uint64_t>(sectors) * sectorSize, free.sectorCount - sectors});
  got += BlockPayloadCapacity(sectors, sectorSize);
}

void FreeBlockList::FreeLater(const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  m_pending.insert(m_pending.begin(), blocks.begin(), blocks.end());
}

void FreeBlockList::ReleasePending() {
  // Places may go negative: with the first at 0 and three pending, the new ones are -3, -2 and -1.
  Place place = (m_free.empty() ? 0 : m_free.begin()->first) - static_cast<Place>(m_pending.size());
  for (const VFS_DATA_BLOCK_INFO& block : m_pending) Insert(place++, block);
  m_pending.clear();
}

FreeBlockList::Blocks FreeBlockList::Free() const {
  Blocks blocks;
  blocks.reserve(m_free.size());
  for (const auto& [place, block] : m_free) blocks.push_back(block);
  return blocks;
}

uint64_t FreeBlockList::PayloadBytes(uint32_t sectorSize) const {
  uint64_t bytes = 0;
  for (const auto& [place, block] : m_free) bytes += BlockPayloadCapacity(block.sectorCount, sectorSize);
  return bytes;
}

bool FreeBlockList::WriteChain(VFS_IO& io, IOHandle file, const Blocks& blocks) {
  // An empty list writes nothing and succeeds; a failed write stops here with the earlier heads
  // already written.
  for (size_t i = 0; i < blocks.size(); ++i) {
    DataBlockHead head;
    std::memcpy(head.tag, VFS_DATA_TAG, sizeof head.tag);
    head.sectorCount = blocks[i].sectorCount;
    head.nextBlockOffset = i + 1 < blocks.size() ? blocks[i + 1].offset : 0;
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeBlockHead(head, bytes);
    if (!io.WriteFileAt(file, blocks[i].offset, bytes, sizeof bytes)) return false;
  }
  return true;
}

}  // namespace kyrrel
