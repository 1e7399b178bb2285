/*
 * Hands out runs of sectors from a list of free blocks and writes the heads that link such runs
 * into a chain. Allocate draws on m_free alone; blocks given to FreeLater wait in m_pending and
 * cannot be handed out until ReleasePending moves them over.
 */
#include "freeblocklist.h"

#include <cstring>

namespace kyrrel {

void FreeBlockList::Assign(const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  m_free.assign(blocks.begin(), blocks.end());
  m_pending.clear();
}

void FreeBlockList::Clear() {
  m_free.clear();
  m_pending.clear();
}

// Appends to taken without clearing it. got may end above needed, or below it when the list runs
// out, so the caller has to compare the two.
void FreeBlockList::Allocate(uint64_t needed, uint32_t sectorSize, std::vector<VFS_DATA_BLOCK_INFO>& taken,
                             uint64_t& got) {
  got = 0;
  while (!m_free.empty() && got < needed) {
    VFS_DATA_BLOCK_INFO& first = m_free.front();
    const uint64_t capacity = BlockPayloadCapacity(first.sectorCount, sectorSize);
    const uint64_t rest = needed - got;
    // With 4096-byte sectors and 10000 bytes left, a capacity of 12000 is below 14096 and the
    // block goes whole, while one of 20000 is split.
    if (capacity < rest + sectorSize) {
      taken.push_back(first);
      m_free.pop_front();
      got += capacity;
    } else {
      // capacity >= rest + sectorSize guarantees k < sectorCount: the free block keeps
      // at least one sector.
      const auto k = static_cast<uint32_t>(SectorsForPayload(rest, sectorSize));
      taken.push_back({first.offset, k});
      first.offset += static_cast<uint64_t>(k) * sectorSize;
      first.sectorCount -= k;
      got += static_cast<uint64_t>(k) * sectorSize - VFS_DATA_BLOCK_HEAD_SIZE;
    }
  }
}

void FreeBlockList::FreeLater(const std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  m_pending.insert(m_pending.begin(), blocks.begin(), blocks.end());
}

void FreeBlockList::ReleasePending() {
  // Released blocks go in front, so Allocate reuses them before older free ones.
  m_free.insert(m_free.begin(), m_pending.begin(), m_pending.end());
  m_pending.clear();
}

uint64_t FreeBlockList::PayloadBytes(uint32_t sectorSize) const {
  uint64_t bytes = 0;
  for (const VFS_DATA_BLOCK_INFO& block : m_free) bytes += BlockPayloadCapacity(block.sectorCount, sectorSize);
  return bytes;
}

bool FreeBlockList::WriteChain(VFS_IO& io, IOHandle file, const Blocks& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    DataBlockHead head;
    std::memcpy(head.tag, VFS_DATA_TAG, sizeof head.tag);
    head.sectorCount = blocks[i].sectorCount;
    // A next offset of 0 marks the end of the chain.
    head.nextBlockOffset = i + 1 < blocks.size() ? blocks[i + 1].offset : 0;
    uint8_t bytes[VFS_DATA_BLOCK_HEAD_SIZE];
    EncodeBlockHead(head, bytes);
    if (!io.WriteFileAt(file, blocks[i].offset, bytes, sizeof bytes)) return false;
  }
  return true;
}

}  // namespace kyrrel
