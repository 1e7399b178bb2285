// Block maps: the content-defined chunks of a file with a SHA-256 per chunk, published
// beside a large file so that a client holding an older version fetches only the chunks
// it lacks. A map is an object of its own, addressed by the file's MD5
// (kBlockMapPrefix + lower-case digest): it never changes once written and every branch
// that has the file shares it.
//
// Layout (little-endian, packed): a 32-byte head — "QVBM", version (u16, 1), flags (u16,
// 0), minimum, average and maximum chunk size (u32 each), file size (u64), chunk count
// (u32) — then per chunk its length (u32) and SHA-256 (32 bytes). Chunks follow one
// another from offset 0; their lengths add up to the file size.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Quovera {

// Files from this size on get a block map.
inline constexpr uint64_t kBlockMapMinFileSize = uint64_t{4} << 20;
// Chunk bounds of the gear-hash chunker; the average is where the cut test loosens.
inline constexpr uint32_t kChunkMinSize = 16 * 1024;
inline constexpr uint32_t kChunkAverageSize = 64 * 1024;
inline constexpr uint32_t kChunkMaxSize = 256 * 1024;
// Where block maps live in the bucket, beside every branch.
inline constexpr const char* kBlockMapPrefix = "/blockmaps/";
// The largest map a client reads (about 1.8 million chunks: a file of some 100 GiB).
inline constexpr uint64_t kMaxBlockMapSize = uint64_t{64} << 20;
inline constexpr size_t kBlockMapHeadSize = 32;
inline constexpr size_t kBlockMapEntrySize = 36;

using ChunkDigest = std::array<unsigned char, 32>;

struct BlockChunk {
  uint64_t offset = 0;
  uint32_t length = 0;
  ChunkDigest sha256{};
  bool operator==(const BlockChunk&) const = default;
};

struct BlockMap {
  uint64_t fileSize = 0;
  std::vector<BlockChunk> chunks;  // in file order
};

// The object key of the map of the file with this MD5 (any case).
std::string BlockMapKey(std::string_view md5);

std::string EncodeBlockMap(const BlockMap& map);
// Reads a map from untrusted bytes: the head must carry this chunker's parameters, the
// count must fit the bytes and the file size, every chunk but the last must lie within
// the bounds, and the lengths must add up to the file size. False with a reason in error.
bool ParseBlockMap(std::string_view bytes, BlockMap& map, std::string& error);

// Cuts a stream into content-defined chunks (a FastCDC-style gear hash with normalised
// cut masks) and hashes each. read fills up to size bytes and returns how many (0 at the
// end, or on a failure the caller notes itself); chunk gets each chunk with its bytes.
// False when chunk returned false (the caller stopped).
bool ChunkStream(const std::function<size_t(char* buffer, size_t size)>& read,
                 const std::function<bool(const BlockChunk& chunk, const char* bytes)>& chunk);

// The map of a whole byte string (tests, small inputs).
BlockMap ChunkBytes(std::string_view bytes);

}  // namespace Quovera
