#include "chainreader.h"

#include <algorithm>
#include <cstring>

#include "packagehead.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// A range of stored bytes that ends within this many bytes of the start of its chain
// is read together with the first block's head: one read for a small file.
constexpr uint32_t kCombinedReadLimit = 128 * 1024 - VFS_DATA_BLOCK_HEAD_SIZE;

// Up to this many blocks a walk looks for loops among the blocks it has; longer chains
// keep a hash set of visited offsets.
constexpr size_t kLinearVisitLimit = 64;

}  // namespace

void ChainReader::Attach(VFS_IO* io, IOHandle file, const VFS_HEAD* head, const uint64_t* fileLength) {
  m_io = io;
  m_file = file;
  m_head = head;
  m_fileLength = fileLength;
  Forget(m_nameIndex);
}

void ChainReader::Detach() {
  m_io = nullptr;
  m_file = nullptr;
  m_head = nullptr;
  m_fileLength = nullptr;
  Forget(m_nameIndex);
}

bool ChainReader::Walk::Visit(uint64_t offset) {
  if (m_visitedSet.empty()) {
    if (std::find(m_visited.begin(), m_visited.end(), offset) != m_visited.end()) return false;
    m_visited.push_back(offset);
    if (m_visited.size() > kLinearVisitLimit) m_visitedSet.insert(m_visited.begin(), m_visited.end());
    return true;
  }
  return m_visitedSet.insert(offset).second;
}

bool ChainReader::Walk::Next(const ChainReader& reader, VFS_DATA_BLOCK_INFO& block, uint8_t* payload,
                             uint32_t payloadSize, uint32_t* payloadGot) {
  const VFS_HEAD& head = *reader.m_head;
  const uint64_t offset = m_next;
  if (!FitsIn(offset, VFS_DATA_BLOCK_HEAD_SIZE, *reader.m_fileLength)) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  uint8_t headBytes[VFS_DATA_BLOCK_HEAD_SIZE];
  const IOSpan spans[2] = {{headBytes, VFS_DATA_BLOCK_HEAD_SIZE}, {payload, payloadSize}};
  uint32_t got = 0;
  DataBlockHead blockHead;
  if (!reader.m_io->ReadFileAtV(reader.m_file, offset, spans, payloadSize != 0 ? 2 : 1, &got) ||
      !DecodeBlockHead(headBytes, std::min<uint32_t>(got, VFS_DATA_BLOCK_HEAD_SIZE), blockHead)) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  // The tag, at least one sector, inside the data area; a block met before is a loop,
  // more sectors than the data area has cannot be a real chain.
  const uint64_t bytes = static_cast<uint64_t>(blockHead.sectorCount) * head.sectorSize;
  m_sectors += blockHead.sectorCount;
  if (!HasDataTag(blockHead) || blockHead.sectorCount == 0 || offset < head.dataStartOffset ||
      offset > head.fdtOffset || bytes > head.fdtOffset - offset || !Visit(offset) ||
      m_sectors > (head.fdtOffset - head.dataStartOffset) / head.sectorSize) {
    SetLastError(VFS_ERROR_BAD_BLOCK_TAG);
    return false;
  }
  block = {offset, blockHead.sectorCount};
  m_next = blockHead.nextBlockOffset;
  if (payloadGot != nullptr) *payloadGot = got - VFS_DATA_BLOCK_HEAD_SIZE;
  return true;
}

bool ChainReader::ReadChain(uint64_t first, uint64_t limit, std::vector<VFS_DATA_BLOCK_INFO>& blocks) {
  blocks.clear();
  uint64_t capacity = 0;
  for (Walk walk(first); !walk.AtEnd();) {
    VFS_DATA_BLOCK_INFO block;
    if (!walk.Next(*this, block)) return false;
    blocks.push_back(block);
    capacity += BlockPayloadCapacity(block.sectorCount, m_head->sectorSize);
    if (limit != 0 && capacity >= limit) break;
  }
  return true;
}

void ChainReader::Forget(uint32_t nameIndex) {
  if (nameIndex != m_nameIndex) return;
  m_nameIndex = UINT32_MAX;
  m_blocks.clear();
  m_walk = Walk();
}

bool ChainReader::Extend(uint8_t* payload, uint32_t payloadSize, uint32_t* payloadGot) {
  if (m_walk.AtEnd()) {
    // The chain ends before the stored bytes do.
    VFSLogError("VFileSysBase::InternalReadFile() 读取数据块失败");
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  VFS_DATA_BLOCK_INFO block;
  if (!m_walk.Next(*this, block, payload, payloadSize, payloadGot)) {
    VFSLogError("VFileSysBase::InternalReadFile() 读取数据块的头部失败");
    const uint32_t error = GetLastError();
    Forget(m_nameIndex);
    SetLastError(error);
    return false;
  }
  const uint64_t start = m_blocks.empty() ? 0 : m_blocks.back().streamStart + m_blocks.back().capacity;
  m_blocks.push_back({block.offset, start, BlockPayloadCapacity(block.sectorCount, m_head->sectorSize)});
  return true;
}

bool ChainReader::ReadStored(uint32_t nameIndex, uint64_t first, uint32_t savedSize, uint32_t offset, uint32_t size,
                             uint8_t* buffer) {
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > savedSize) {
    SetLastError(VFS_ERROR_READ);
    return false;
  }
  if (size == 0) return true;
  if (m_nameIndex != nameIndex) {
    Forget(m_nameIndex);
    m_nameIndex = nameIndex;
    m_walk = Walk(first);
  }

  uint64_t position = offset;
  if (m_blocks.empty() && offset == 0 && end <= kCombinedReadLimit) {
    // The first head and the bytes after it in one read, straight into the buffer; what
    // lies past the first block's payload is read again from the right blocks below.
    uint32_t got = 0;
    if (!Extend(buffer, static_cast<uint32_t>(end), &got)) return false;
    position = std::min<uint64_t>({end, m_blocks.front().capacity, got});
  }

  // The block holding position: the last known one starting at or before it.
  auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), position,
                             [](uint64_t p, const BlockSpan& span) { return p < span.streamStart; });
  size_t i = it == m_blocks.begin() ? 0 : static_cast<size_t>(it - m_blocks.begin()) - 1;
  while (position < end) {
    if (i >= m_blocks.size()) {
      if (!Extend(nullptr, 0, nullptr)) return false;
      continue;
    }
    const BlockSpan& span = m_blocks[i];
    const uint64_t spanEnd = span.streamStart + span.capacity;
    if (position >= spanEnd) {
      ++i;
      continue;
    }
    const auto n = static_cast<uint32_t>(std::min(end, spanEnd) - position);
    uint32_t got = 0;
    if (!m_io->ReadFileAt(m_file, span.offset + VFS_DATA_BLOCK_HEAD_SIZE + (position - span.streamStart),
                          buffer + (position - offset), n, &got) ||
        got != n) {
      VFSLogError("VFileSysBase::InternalReadFile() 读取数据块失败");
      SetLastError(VFS_ERROR_READ);
      return false;
    }
    position += n;
    ++i;
  }
  return true;
}

}  // namespace kyrrel
