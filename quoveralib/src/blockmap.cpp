/*
 * Splits content into chunks whose ends the content itself decides, and stores their lengths and
 * SHA-256 digests as a binary map. ChunkStream slides a window over the input, asks CutPoint for
 * each end and hands the hashed piece to its caller; ChunkBytes takes the same path over memory.
 * EncodeBlockMap writes the list and ParseBlockMap reads it back, so both must agree on every
 * field's place. Masks and gear table must stay fixed, or equal content stops giving equal chunks.
 */
#include "quoveralib/blockmap.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Quovera {
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'B', 'M'};
constexpr uint16_t kVersion = 1;

// Cut masks: more bits below the average (cuts are rarer), fewer above it (cuts come
// sooner), which keeps chunk sizes close to the average.
constexpr uint64_t kMaskSmall = 0x02421e94f9900000ull;  // 18 bits
// These bits are a subset of kMaskSmall's, so for a random hash the chance of a cut rises from 1
// in 262144 to 1 in 16384 per byte.
constexpr uint64_t kMaskLarge = 0x00000e94f9900000ull;  // 14 of them
static_assert(__builtin_popcountll(kMaskSmall) == 18 && __builtin_popcountll(kMaskLarge) == 14);

// The gear table: 256 fixed pseudo-random words (splitmix64 from a fixed seed). Part of
// the format: changing it changes every boundary.
struct GearTable {
  uint64_t values[256];
  constexpr GearTable() : values() {
    uint64_t state = 0x5156424d67656172ull;
    for (uint64_t& value : values) {
      state += 0x9E3779B97F4A7C15ull;
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      value = z ^ (z >> 31);
    }
  }
};
constexpr GearTable kGear;

// Where the chunk that begins at data ends: its length (at most size).
size_t CutPoint(const unsigned char* data, size_t size) {
  if (size <= kChunkMinSize) return size;
  const size_t limit = size < kChunkMaxSize ? size : kChunkMaxSize;
  const size_t normal = limit < kChunkAverageSize ? limit : kChunkAverageSize;
  // Each step shifts the hash left by one, so a byte's influence is gone after 64 steps and a cut
  // depends on nearby bytes alone: after an insertion, later cuts can fall on the same content
  // again.
  uint64_t hash = 0;
  // Bytes before the minimum never enter the hash, so the shortest chunk cut by content is
  // kChunkMinSize + 1 bytes long.
  size_t i = kChunkMinSize;
  for (; i < normal; ++i) {
    hash = (hash << 1) + kGear.values[data[i]];
    if ((hash & kMaskSmall) == 0) return i + 1;
  }
  for (; i < limit; ++i) {
    hash = (hash << 1) + kGear.values[data[i]];
    if ((hash & kMaskLarge) == 0) return i + 1;
  }
  return limit;
}

bool Sha256(const char* data, size_t size, ChunkDigest& out) {
  unsigned int length = 0;
  return EVP_Digest(data, size, out.data(), &length, EVP_sha256(), nullptr) == 1 && length == out.size();
}

void PutU16(std::string& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
// Reads from the highest byte down, so the bytes 34 12 with width 2 give 0x1234. Bounds are not
// checked here: the caller must have checked the size.
uint64_t GetLe(std::string_view bytes, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

char LowerHex(char c) { return (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string BlockMapKey(std::string_view md5) {
  std::string key = kBlockMapPrefix;
  for (char c : md5) key.push_back(LowerHex(c));
  return key;
}

// Chunk offsets are not stored; ParseInto rebuilds them by adding up the lengths, so the chunks
// must be in file order without gaps.
std::string EncodeBlockMap(const BlockMap& map) {
  std::string out(kMagic, sizeof(kMagic));
  PutU16(out, kVersion);
  PutU16(out, 0);
  PutU32(out, kChunkMinSize);
  PutU32(out, kChunkAverageSize);
  PutU32(out, kChunkMaxSize);
  PutU64(out, map.fileSize);
  PutU32(out, static_cast<uint32_t>(map.chunks.size()));
  for (const BlockChunk& chunk : map.chunks) {
    PutU32(out, chunk.length);
    out.append(reinterpret_cast<const char*>(chunk.sha256.data()), chunk.sha256.size());
  }
  return out;
}

namespace {

bool ParseInto(std::string_view bytes, BlockMap& map, std::string& error) {
  if (bytes.size() > kMaxBlockMapSize)
    return error = "larger than " + std::to_string(kMaxBlockMapSize) + " bytes", false;
  // Short input must be refused before memcmp touches the first four bytes and before the fixed
  // offsets below are read.
  if (bytes.size() < kBlockMapHeadSize || std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0)
    return error = "no block map head", false;
  if (GetLe(bytes, 4, 2) != kVersion || GetLe(bytes, 6, 2) != 0) return error = "unknown version or flags", false;
  if (GetLe(bytes, 8, 4) != kChunkMinSize || GetLe(bytes, 12, 4) != kChunkAverageSize ||
      GetLe(bytes, 16, 4) != kChunkMaxSize)
    return error = "chunk sizes other than this chunker's", false;
  const uint64_t fileSize = GetLe(bytes, 20, 8);
  const uint64_t count = GetLe(bytes, 28, 4);
  if ((bytes.size() - kBlockMapHeadSize) % kBlockMapEntrySize != 0 ||
      (bytes.size() - kBlockMapHeadSize) / kBlockMapEntrySize != count)
    return error = "chunk count does not fit the map's size", false;
  // Every chunk holds at least one byte, and all but the last at least the minimum.
  if ((fileSize == 0) != (count == 0) || count > fileSize || (count > 1 && (count - 1) > fileSize / kChunkMinSize))
    return error = "chunk count does not fit the file size", false;
  // The count already matches the bytes present, so a wrong head cannot cause a huge reservation.
  map.chunks.reserve(static_cast<size_t>(count));
  uint64_t offset = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t at = kBlockMapHeadSize + static_cast<size_t>(i) * kBlockMapEntrySize;
    BlockChunk chunk;
    chunk.offset = offset;
    chunk.length = static_cast<uint32_t>(GetLe(bytes, at, 4));
    const bool last = i + 1 == count;
    if (chunk.length == 0 || chunk.length > kChunkMaxSize || (!last && chunk.length < kChunkMinSize))
      return error = "chunk " + std::to_string(i) + " outside the size bounds", false;
    std::memcpy(chunk.sha256.data(), bytes.data() + at + 4, chunk.sha256.size());
    offset += chunk.length;
    if (offset > fileSize) return error = "chunks longer than the file", false;
    map.chunks.push_back(chunk);
  }
  if (offset != fileSize) return error = "chunks shorter than the file", false;
  map.fileSize = fileSize;
  return true;
}

}  // namespace

bool ParseBlockMap(std::string_view bytes, BlockMap& map, std::string& error) {
  BlockMap parsed;
  // Clearing map first and parsing into a separate value leaves it empty after a failure, never
  // half filled.
  map = BlockMap();
  if (!ParseInto(bytes, parsed, error)) return false;
  map = std::move(parsed);
  return true;
}

bool ChunkStream(const std::function<size_t(char* buffer, size_t size)>& read,
                 const std::function<bool(const BlockChunk& chunk, const char* bytes)>& chunk) {
  // Room for several maximal chunks: the window refills once the rest is shorter than one.
  constexpr size_t kWindow = size_t{4} * kChunkMaxSize;
  std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kWindow);
  size_t begin = 0, end = 0;
  bool atEnd = false;
  uint64_t offset = 0;
  for (;;) {
    // CutPoint must see a full maximal chunk unless the input has ended; with less, a cut would
    // depend on how the reads happened to be split.
    if (!atEnd && end - begin < kChunkMaxSize) {
      std::memmove(window.get(), window.get() + begin, end - begin);
      end -= begin;
      begin = 0;
      while (!atEnd && end < kWindow) {
        const size_t got = read(window.get() + end, kWindow - end);
        // A short read is not the end; only 0 is, so read must not return 0 while more is to come.
        if (got == 0) atEnd = true;
        end += got;
      }
    }
    if (begin == end) return true;
    BlockChunk piece;
    piece.offset = offset;
    piece.length =
        static_cast<uint32_t>(CutPoint(reinterpret_cast<const unsigned char*>(window.get()) + begin, end - begin));
    if (!Sha256(window.get() + begin, piece.length, piece.sha256)) return false;
    // The bytes pointer holds only during this call, since a later refill overwrites the window. A
    // false return stops the stream, and ChunkStream's caller sees the same false as for a failed
    // digest.
    if (!chunk(piece, window.get() + begin)) return false;
    begin += piece.length;
    offset += piece.length;
  }
}

BlockMap ChunkBytes(std::string_view bytes) {
  BlockMap map;
  map.fileSize = bytes.size();
  size_t at = 0;
  ChunkStream(
      [&](char* buffer, size_t size) {
        // Once at reaches the end, n is 0, which ChunkStream takes as the end of input.
        const size_t n = std::min(size, bytes.size() - at);
        std::memcpy(buffer, bytes.data() + at, n);
        at += n;
        return n;
      },
      [&](const BlockChunk& chunk, const char*) {
        map.chunks.push_back(chunk);
        return true;
      });
  return map;
}

}  // namespace Quovera
