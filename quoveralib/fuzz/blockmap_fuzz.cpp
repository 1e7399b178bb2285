// The block-map reader on arbitrary bytes, as a downloaded map would arrive. An accepted
// map must describe its file exactly: chunks one after the other from 0, within the
// bounds, adding up to the file size, and written again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "quoveralib/blockmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Quovera::BlockMap map;
  std::string error;
  if (!Quovera::ParseBlockMap(bytes, map, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  uint64_t offset = 0;
  for (size_t i = 0; i < map.chunks.size(); ++i) {
    const Quovera::BlockChunk& chunk = map.chunks[i];
    if (chunk.offset != offset || chunk.length == 0 || chunk.length > Quovera::kChunkMaxSize) std::abort();
    if (i + 1 < map.chunks.size() && chunk.length < Quovera::kChunkMinSize) std::abort();
    offset += chunk.length;
  }
  if (offset != map.fileSize) std::abort();
  if (Quovera::EncodeBlockMap(map) != bytes) std::abort();
  return 0;
}
