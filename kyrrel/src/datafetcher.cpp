#include "datafetcher.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>

#include "buffer.h"
#include "datafetcherio.h"
#include "filecaches.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

// Fetched ranges below either bound are stored in the cache; bigger ones would flush it.
constexpr uint64_t kStoreLimit = 10 * 1024 * 1024;

// Block lists of reads up to this many blocks live on the stack.
constexpr uint32_t kInlineBlockCount = 64;

}  // namespace

bool DataFetcher::Fetch(uint64_t fileIndex, uint32_t cacheFileIndex, uint32_t fileSize, void* buffer, uint32_t offset,
                        uint32_t sizeToRead, uint32_t& sizeRead) {
  assert(fileSize != 0 && buffer != nullptr && offset < fileSize && sizeToRead != 0);
  assert(static_cast<uint64_t>(offset) + sizeToRead <= fileSize);
  sizeRead = 0;
  auto* target = static_cast<uint8_t*>(buffer);
  const uint64_t end = static_cast<uint64_t>(offset) + sizeToRead;

  // 1. What the cache holds goes straight into the caller's buffer.
  uint32_t inlineList[kInlineBlockCount];
  std::unique_ptr<uint32_t[]> heapList;
  uint32_t* list = inlineList;
  uint32_t listSize = 0;
  if (m_caches != nullptr) {
    const uint64_t needed = (static_cast<uint64_t>(sizeToRead) + CACHE_BUFFER_SIZE - 1) / CACHE_BUFFER_SIZE + 1;
    listSize = static_cast<uint32_t>(needed);
    if (needed > kInlineBlockCount) {
      heapList.reset(new (std::nothrow) uint32_t[needed]);
      if (heapList == nullptr) {
        SetLastError(VFS_ERROR_MEMORY);
        return false;
      }
      list = heapList.get();
    }
    m_caches->GetCachedBlocks(m_vfsRoot, cacheFileIndex, offset, sizeToRead, target, list, listSize);
  }

  // 2. The gaps come from the source, from block boundary to the next cached block.
  Buffer fetched;
  uint64_t position = offset;
  uint32_t i = 0;
  while (position < end) {
    const uint32_t block = static_cast<uint32_t>(position / CACHE_BUFFER_SIZE);
    uint64_t rangeEnd;
    if (i < listSize) {
      if (list[i] < block) {
        ++i;
        continue;
      }
      if (list[i] == block) {
        ++i;
        position = std::min<uint64_t>((static_cast<uint64_t>(block) + 1) * CACHE_BUFFER_SIZE, end);
        continue;
      }
      rangeEnd = static_cast<uint64_t>(list[i]) * CACHE_BUFFER_SIZE;
    } else {
      const uint64_t roundedEnd = (end + CACHE_BUFFER_SIZE - 1) / CACHE_BUFFER_SIZE * CACHE_BUFFER_SIZE;
      rangeEnd = std::min<uint64_t>(roundedEnd, fileSize);
    }
    const uint32_t rangeStart = block * CACHE_BUFFER_SIZE;
    if (rangeStart == position && rangeEnd <= end) {
      // The whole range belongs to the caller: let the source write it in place.
      uint8_t* destination = target + (position - offset);
      const auto length = static_cast<uint32_t>(rangeEnd - rangeStart);
      const auto direct = m_source->FetchInto(fileIndex, rangeStart, length, destination);
      if (direct == IDataFetcherIO::DirectFetch::kFailed) return false;
      if (direct == IDataFetcherIO::DirectFetch::kDone) {
        Store(cacheFileIndex, fileSize, rangeStart, destination, length);
        position = rangeEnd;
        continue;
      }
    }
    uint32_t offsetReturn = 0;
    if (!m_source->Fetch(fileIndex, rangeStart, static_cast<uint32_t>(rangeEnd - rangeStart), fetched, offsetReturn))
      return false;
    const uint64_t fetchedEnd = static_cast<uint64_t>(offsetReturn) + fetched.GetDataSize();
    // A source range must start on a block boundary and reach past position; anything
    // else would leave a hole in the caller's buffer or never advance.
    if (offsetReturn % CACHE_BUFFER_SIZE != 0 || offsetReturn > position || fetchedEnd <= position) {
      SetLastError(VFS_ERROR_READ);
      return false;
    }

    const uint64_t available = std::min<uint64_t>(fetchedEnd, fileSize) - offsetReturn;
    Store(cacheFileIndex, fileSize, offsetReturn, fetched.GetData(), static_cast<uint32_t>(available));

    const uint64_t copyEnd = std::min(fetchedEnd, end);
    std::memcpy(target + (position - offset), fetched.GetData() + (position - offsetReturn),
                static_cast<size_t>(copyEnd - position));
    position = copyEnd;
  }
  sizeRead = static_cast<uint32_t>(position - offset);
  return true;
}

void DataFetcher::Store(uint32_t cacheFileIndex, uint32_t fileSize, uint32_t offset, const uint8_t* data,
                        uint32_t size) {
  if (m_caches == nullptr) return;
  // Only whole blocks, or the file's last block, are stored.
  uint64_t storeEnd = static_cast<uint64_t>(offset) + size;
  if (storeEnd != fileSize) storeEnd -= storeEnd % CACHE_BUFFER_SIZE;
  const uint64_t storeSize = storeEnd > offset ? storeEnd - offset : 0;
  if (storeSize != 0 && (storeSize < kStoreLimit || storeSize * 3 < m_caches->GetCapacity()) &&
      m_caches->Admit(m_vfsRoot, cacheFileIndex, offset))
    m_caches->Put(m_vfsRoot, cacheFileIndex, fileSize, offset, data, static_cast<uint32_t>(storeSize));
}

}  // namespace kyrrel
