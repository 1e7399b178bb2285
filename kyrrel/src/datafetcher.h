// Puts the block cache in front of a data source for one read: copies what the cache
// holds, fetches the gaps from the source in block-aligned ranges and stores what it
// fetched. Made on the stack for one read.
#pragma once

#include <cstdint>

namespace kyrrel {

class FileCaches;
class IDataFetcherIO;

class DataFetcher {
 public:
  DataFetcher(FileCaches* caches, IDataFetcherIO* source, uint32_t vfsRoot)
      : m_caches(caches), m_source(source), m_vfsRoot(vfsRoot) {}

  // Reads [offset, offset + sizeToRead) of a file of fileSize bytes into buffer.
  // fileIndex is passed to the source, cacheFileIndex names the file in the cache.
  // REQUIRES: fileSize != 0, buffer non-null, offset < fileSize, sizeToRead != 0,
  // offset + sizeToRead <= fileSize.
  bool Fetch(uint64_t fileIndex, uint32_t cacheFileIndex, uint32_t fileSize, void* buffer, uint32_t offset,
             uint32_t sizeToRead, uint32_t& sizeRead);

 private:
  // Puts fetched bytes [offset, offset + size) into the cache under its storing rule.
  void Store(uint32_t cacheFileIndex, uint32_t fileSize, uint32_t offset, const uint8_t* data, uint32_t size);

  FileCaches* m_caches;
  IDataFetcherIO* m_source;
  uint32_t m_vfsRoot;
};

}  // namespace kyrrel
