// A source of file bytes behind the block cache (see DataFetcher).
#pragma once

#include <cstdint>

namespace kyrrel {

class Buffer;

class IDataFetcherIO {
 public:
  virtual ~IDataFetcherIO() = default;
  // Fills out with bytes of the file named by fileIndex (a name index, or an open file
  // of the source) starting at offsetReturn <= offset, a multiple of 4096, and covering
  // at least [offset, offset + size) unless the file ends first. A source may return
  // more than asked (a whole file, whole compression units).
  virtual bool Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) = 0;

  enum class DirectFetch { kDone, kUnsupported, kFailed };
  // Writes exactly the bytes [offset, offset + size) of the file into destination, for
  // sources that can do so without an intermediate buffer (plain bytes); the fetcher
  // then saves one copy of every byte it reads. kUnsupported leaves the work to Fetch.
  // offset is a multiple of 4096 and the range lies inside the file.
  virtual DirectFetch FetchInto(uint64_t /*fileIndex*/, uint32_t /*offset*/, uint32_t /*size*/,
                                uint8_t* /*destination*/) {
    return DirectFetch::kUnsupported;
  }
};

}  // namespace kyrrel
