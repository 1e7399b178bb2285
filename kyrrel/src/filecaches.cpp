/*
 * Keeps 4 KiB blocks of file data under one byte budget and serves reads from them. Put places
 * bytes behind a per-slot, per-file array of block pointers; GetCachedBlocks copies out what a
 * range finds there and lists the blocks it served, so that the caller can fetch the rest. A
 * cached block hangs in two structures at once, its array element and the LRU list, and both must
 * change together. InitFileSys has to prepare a slot before Put stores anything for it. Admit is a
 * separate question for the caller to ask first; Put does not consult it.
 */
#include "filecaches.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "port/memory.h"

namespace kyrrel {

// A block is in at most one of the two lists at a time, which is why they can share prev and next.
// Through owner, eviction clears the right array element without knowing the slot or file.
struct FileCaches::Block {
  Block* prev = nullptr;    // LRU list while in use, free list otherwise
  Block* next = nullptr;
  Block** owner = nullptr;  // the element of a file's block array that points here
  Slab* slab = nullptr;
  uint8_t data[CACHE_BUFFER_SIZE];
};

// With 8-byte pointers a Block takes 4128 bytes, so a small slab of 262144 bytes holds 63 blocks
// and leaves the remainder unused.
struct FileCaches::Slab {
  void* memory = nullptr;
  size_t bytes = 0;
  uint32_t blockCount = 0;
  uint32_t inUse = 0;

  Block* BlockAt(uint32_t i) const { return static_cast<Block*>(memory) + i; }
};

namespace {

bool IsCacheSlot(uint32_t vfsRoot) { return vfsRoot != 0 && vfsRoot < VFS_MAX_FILE_SYS_COUNT; }

constexpr uint32_t kCacheLine = 64;

// The admission filter's bits: 2^20 (128 KiB).
constexpr uint32_t kSeenBitsLog2 = 20;
constexpr size_t kSeenWords = (size_t{1} << kSeenBitsLog2) / 64;

// Large slabs once the budget holds several of them; small caches (a package's unit
// tables) take small ones.
constexpr size_t kSmallSlabBytes = 64 * 4096;
// Judged by the capacity at the time a slab is made, so slabs of both sizes can coexist after
// SetCapacity. Freeing must therefore use the size recorded in the slab.
size_t SlabBytesFor(uint32_t capacity) {
  return capacity >= 4 * port::kLargePageSize ? port::kLargePageSize : kSmallSlabBytes;
}

}  // namespace

void FileCaches::PushFree(Block* block) {
  block->prev = nullptr;
  block->next = m_freeBlocks;
  if (m_freeBlocks != nullptr) m_freeBlocks->prev = block;
  m_freeBlocks = block;
}

// The free list is doubly linked because FreeBlock has to pull a slab's blocks out of any position
// in it.
void FileCaches::UnlinkFree(Block* block) {
  if (block->prev != nullptr)
    block->prev->next = block->next;
  else
    m_freeBlocks = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  block->prev = block->next = nullptr;
}

FileCaches::Block* FileCaches::NewBlock() {
  if (m_freeBlocks == nullptr) {
    auto* slab = new (std::nothrow) Slab;
    if (slab == nullptr) return nullptr;
    slab->bytes = SlabBytesFor(m_capacity);
    slab->memory = port::AllocateRegion(slab->bytes);
    if (slab->memory == nullptr) {
      delete slab;
      return nullptr;
    }
    slab->blockCount = static_cast<uint32_t>(slab->bytes / sizeof(Block));
    // Pushing from the last block down leaves block 0 at the head, so a new slab is handed out in
    // ascending address order.
    for (uint32_t i = slab->blockCount; i-- > 0;) {
      Block* block = new (slab->BlockAt(i)) Block;
      block->slab = slab;
      PushFree(block);
    }
  }
  Block* block = m_freeBlocks;
  UnlinkFree(block);
  ++block->slab->inUse;
  return block;
}

void FileCaches::FreeBlock(Block* block) {
  Slab* slab = block->slab;
  block->owner = nullptr;
  PushFree(block);
  // At zero every block of the slab, including the one just pushed, is on the free list. All must
  // be unlinked before the region goes, or the list would point into released memory.
  if (--slab->inUse != 0) return;
  for (uint32_t i = 0; i < slab->blockCount; ++i) UnlinkFree(slab->BlockAt(i));
  port::FreeRegion(slab->memory, slab->bytes);
  delete slab;
}

FileCaches::FileCaches(uint32_t capacity, bool admitOnSecondRead)
    : m_capacity(capacity), m_admitOnSecondRead(admitOnSecondRead) {}

// Only the start offset identifies a range: a second read that begins at another block counts as a
// first one. Two ranges that hash to the same bit merely get one of them admitted a read early.
bool FileCaches::Admit(uint32_t vfsRoot, uint32_t fileIndex, uint32_t offset) {
  if (!m_admitOnSecondRead || m_admitAll > 0) return true;
  if (m_seen.empty()) m_seen.assign(kSeenWords, 0);
  uint64_t key = (static_cast<uint64_t>(vfsRoot) << 48) ^ (static_cast<uint64_t>(fileIndex) << 20) ^ (offset >> 12);
  key *= 0x9E3779B97F4A7C15ull;  // Fibonacci hashing: the high bits pick the bit
  const uint64_t bit = key >> (64 - kSeenBitsLog2);
  uint64_t& word = m_seen[bit / 64];
  const uint64_t mask = uint64_t{1} << (bit % 64);
  if ((word & mask) != 0) return true;
  // The limit is 131072 set bits. The next new one wipes the filter and is then recorded itself,
  // hence the count restarts at 1.
  if (++m_seenCount > kSeenWords * 64 / 8) {
    std::fill(m_seen.begin(), m_seen.end(), 0);
    m_seenCount = 1;
  }
  word |= mask;
  return false;
}

FileCaches::~FileCaches() { Clear(); }

FileCaches::FileBlocks* FileCaches::FindFile(uint32_t vfsRoot, uint32_t fileIndex) {
  if (!IsCacheSlot(vfsRoot)) return nullptr;
  Slot& slot = m_caches[vfsRoot];
  return fileIndex < slot.fileCount ? &slot.files[fileIndex] : nullptr;
}

void FileCaches::Append(Block* block) {
  block->prev = m_lruTail;
  block->next = nullptr;
  if (m_lruTail != nullptr)
    m_lruTail->next = block;
  else
    m_lruHead = block;
  m_lruTail = block;
}

void FileCaches::Unlink(Block* block) {
  if (block->prev != nullptr)
    block->prev->next = block->next;
  else
    m_lruHead = block->next;
  if (block->next != nullptr)
    block->next->prev = block->prev;
  else
    m_lruTail = block->prev;
  block->prev = block->next = nullptr;
}

void FileCaches::MoveToTail(Block* block) {
  if (block == m_lruTail) return;
  Unlink(block);
  Append(block);
}

// The block's memory may vanish with its slab in FreeBlock, so that call comes last. The array
// owner points into must still be alive.
void FileCaches::Destroy(Block* block) {
  *block->owner = nullptr;
  Unlink(block);
  m_size -= CACHE_BUFFER_SIZE;
  FreeBlock(block);
}

void FileCaches::InitFileSys(uint32_t vfsRoot, uint32_t fileCount) {
  if (!IsCacheSlot(vfsRoot)) return;
  assert(m_caches[vfsRoot].files == nullptr);
  ReleaseFileSys(vfsRoot);
  if (fileCount == 0) return;
  // A slot that cannot get its array simply stays uncached.
  FileBlocks* files = new (std::nothrow) FileBlocks[fileCount]();
  if (files == nullptr) return;
  m_caches[vfsRoot] = Slot{files, fileCount};
}

// Blocks go before their array, since Destroy writes through owner into it. An already empty slot
// passes through unchanged.
void FileCaches::ReleaseFileSys(uint32_t vfsRoot) {
  if (!IsCacheSlot(vfsRoot)) return;
  Slot& slot = m_caches[vfsRoot];
  for (uint32_t i = 0; i < slot.fileCount; ++i) {
    FileBlocks& file = slot.files[i];
    for (uint32_t b = 0; b < file.count; ++b)
      if (file.blocks[b] != nullptr) Destroy(file.blocks[b]);
    delete[] file.blocks;
  }
  delete[] slot.files;
  slot = Slot{};
}

// With 3 elements, needed 4 and limit 10, the array grows to 6. On failure the old array stays
// intact and its blocks remain cached.
bool FileCaches::Reserve(FileBlocks& file, uint32_t needed, uint32_t limit) {
  if (file.count >= needed) return true;
  // Doubling keeps a file read from its start to its end at a few moves in all.
  const uint32_t count = std::min(limit, std::max(needed, file.count * 2));
  auto* blocks = new (std::nothrow) Block*[count]();
  if (blocks == nullptr) return false;
  for (uint32_t b = 0; b < file.count; ++b) {
    blocks[b] = file.blocks[b];
    // Each block must follow its element to the new array, or a later eviction would write into
    // the deleted one.
    if (blocks[b] != nullptr) blocks[b]->owner = &blocks[b];
  }
  delete[] file.blocks;
  file.blocks = blocks;
  file.count = count;
  return true;
}

void FileCaches::Put(uint32_t vfsRoot, uint32_t fileIndex, uint32_t fileSize, uint32_t offset, const void* data,
                     uint32_t size) {
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  assert(fileSize != 0 && offset % CACHE_BUFFER_SIZE == 0 && data != nullptr && size != 0);
  assert(end <= fileSize && (end % CACHE_BUFFER_SIZE == 0 || end == fileSize));
  if (m_capacity == 0) return;
  FileBlocks* file = FindFile(vfsRoot, fileIndex);
  if (file == nullptr) return;
  const auto blocksUpTo = [](uint64_t bytes) {
    return static_cast<uint32_t>((bytes + CACHE_BUFFER_SIZE - 1) / CACHE_BUFFER_SIZE);
  };
  if (!Reserve(*file, blocksUpTo(end), blocksUpTo(fileSize))) return;

  const auto* source = static_cast<const uint8_t*>(data);
  uint64_t position = offset;
  for (uint32_t b = offset / CACHE_BUFFER_SIZE; position < end && b < file->count; ++b) {
    const auto n = static_cast<uint32_t>(std::min<uint64_t>(CACHE_BUFFER_SIZE, end - position));
    Block** element = &file->blocks[b];
    Block* block = *element;
    if (block != nullptr) {
      MoveToTail(block);
    } else if (m_size < m_capacity) {
      // The budget is tested before a block is added, so a capacity that is no multiple of 4096 is
      // overshot by less than one block: 5000 bytes allow two blocks.
      block = NewBlock();
      if (block == nullptr) return;
      block->owner = element;
      *element = block;
      Append(block);
      m_size += CACHE_BUFFER_SIZE;
    } else {
      // Full: the least recently used block, of whichever file, takes the new bytes.
      block = m_lruHead;
      *block->owner = nullptr;
      // The victim's old element was cleared first, as it may belong to this same file. A range
      // larger than the budget thus evicts its own earlier blocks and keeps its tail.
      block->owner = element;
      *element = block;
      MoveToTail(block);
    }
    // A short last block leaves older bytes behind its n, so readers must keep their ranges inside
    // the file.
    std::memcpy(block->data, source, n);
    source += n;
    position += n;
  }
}

void FileCaches::GetCachedBlocks(uint32_t vfsRoot, uint32_t fileIndex, uint32_t offset, uint32_t size, void* buffer,
                                 uint32_t* blocksGot, uint32_t& blocksGotSize) {
  const uint32_t room = blocksGotSize;
  blocksGotSize = 0;
  const FileBlocks* file = FindFile(vfsRoot, fileIndex);
  if (file == nullptr || file->blocks == nullptr || size == 0) return;

  const uint64_t end = static_cast<uint64_t>(offset) + size;
  // A non-null array has at least one element, so count - 1 cannot wrap. Blocks beyond the array's
  // end are simply not cached.
  const uint64_t last = std::min<uint64_t>((end - 1) / CACHE_BUFFER_SIZE, file->count - 1ull);
  assert(room >= (end - 1) / CACHE_BUFFER_SIZE - offset / CACHE_BUFFER_SIZE + 1);
  auto* target = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  for (uint64_t b = offset / CACHE_BUFFER_SIZE; b <= last && got < room; ++b) {
    Block* block = file->blocks[b];
    if (block == nullptr) continue;
    // The hardware prefetcher stops at page boundaries, and every block spans one: ask
    // for the next block of the range while this one is copied, so that a warm read
    // streams at the memory's rate instead of waiting at each block. Without temporal
    // locality, so that the stream does not push the file table out of the last-level
    // cache (the next open looks its path up there).
    if (const Block* next = b < last ? file->blocks[b + 1] : nullptr) {
      for (uint32_t at = 0; at < CACHE_BUFFER_SIZE; at += kCacheLine) __builtin_prefetch(next->data + at, 0, 0);
    }
    // For offset 5000 and size 10000, block 1 gives 3192 bytes from its byte 904 to target + 0,
    // block 2 fills target + 3192, and block 3 gives 2712 bytes to target + 7288.
    const uint64_t blockStart = b * CACHE_BUFFER_SIZE;
    const uint64_t from = std::max<uint64_t>(offset, blockStart);
    const uint64_t to = std::min<uint64_t>(end, blockStart + CACHE_BUFFER_SIZE);
    std::memcpy(target + (from - offset), block->data + (from - blockStart), static_cast<size_t>(to - from));
    blocksGot[got++] = static_cast<uint32_t>(b);
    MoveToTail(block);
  }
  blocksGotSize = got;
}

// Raising the capacity only changes the limit. Lowering it to 0 empties the cache but keeps the
// slots and their arrays, so Put works again once the capacity is raised.
void FileCaches::SetCapacity(uint32_t bytes) {
  const bool lower = bytes < m_capacity;
  m_capacity = bytes;
  if (lower)
    while (m_size > m_capacity) Destroy(m_lruHead);
}

uint32_t FileCaches::GetCapacity() const { return m_capacity; }

uint64_t FileCaches::IndexBytes() const {
  uint64_t bytes = 0;
  for (const Slot& slot : m_caches) {
    // Counts array elements, whether null or not, and leaves out the FileBlocks records
    // themselves.
    for (uint32_t i = 0; i < slot.fileCount; ++i) bytes += uint64_t{slot.files[i].count} * sizeof(Block*);
  }
  return bytes;
}

// Every slot also loses its file array, so InitFileSys must run again before anything can be
// cached.
void FileCaches::Clear() {
  for (uint32_t slot = 1; slot < VFS_MAX_FILE_SYS_COUNT; ++slot) ReleaseFileSys(slot);
  assert(m_lruHead == nullptr && m_lruTail == nullptr && m_size == 0);
}

}  // namespace kyrrel
