/*
 * Tests the splitting of bytes into chunks at boundaries that depend on content, and the encoded
 * form of the resulting map. Pseudo-random input with fixed seeds goes through ChunkBytes; the
 * tests then check sizes and offsets, compare digests before and after edits, and parse both a
 * valid encoding and damaged ones.
 */
#include "quoveralib/blockmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>

namespace Quovera {
namespace {

// The same size and seed give the same bytes on every run, so the chunk counts below are
// repeatable. The last copy is cut to what is left: for 13 bytes the second word gives 5.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::mt19937_64 random(seed);
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; i += 8) {
    const uint64_t word = random();
    std::memcpy(bytes.data() + i, &word, std::min<size_t>(8, size - i));
  }
  return bytes;
}

// A set, so chunks are compared by content alone, whatever their offset.
std::set<std::string> Digests(const BlockMap& map) {
  std::set<std::string> digests;
  for (const BlockChunk& chunk : map.chunks) digests.emplace(chunk.sha256.begin(), chunk.sha256.end());
  return digests;
}

TEST(BlockMapTest, ChunksStayInTheirBoundsAndRoundTrip) {
  const std::string bytes = RandomBytes(6 << 20, 1);
  const BlockMap map = ChunkBytes(bytes);
  ASSERT_GT(map.chunks.size(), 40u);
  uint64_t offset = 0;
  for (size_t i = 0; i < map.chunks.size(); ++i) {
    EXPECT_EQ(map.chunks[i].offset, offset);
    EXPECT_LE(map.chunks[i].length, kChunkMaxSize);
    // The last chunk takes what remains and may be shorter than the minimum.
    if (i + 1 < map.chunks.size()) {
      EXPECT_GE(map.chunks[i].length, kChunkMinSize);
    }
    offset += map.chunks[i].length;
  }
  EXPECT_EQ(offset, bytes.size());
  // About the average: far from all-minimum and all-maximum chunks.
  const double average = static_cast<double>(bytes.size()) / static_cast<double>(map.chunks.size());
  // For 6 MiB these two limits allow 52 to 153 chunks.
  EXPECT_GT(average, 40.0 * 1024);
  EXPECT_LT(average, 120.0 * 1024);

  BlockMap parsed;
  std::string error;
  ASSERT_TRUE(ParseBlockMap(EncodeBlockMap(map), parsed, error)) << error;
  EXPECT_EQ(parsed.fileSize, map.fileSize);
  EXPECT_EQ(parsed.chunks, map.chunks);
  // Bytes that repeat (zeros) cut at the maximum.
  const BlockMap zeros = ChunkBytes(std::string(1 << 20, '\0'));
  // 1 MiB in four chunks is 256 KiB each.
  EXPECT_EQ(zeros.chunks.size(), 4u);
}

// Boundaries follow content: an insertion and an overwrite change the chunks around them
// only, which fixed-size blocks would not survive.
TEST(BlockMapTest, InsertionsChangeOnlyNearbyChunks) {
  const std::string old = RandomBytes(8 << 20, 2);
  std::string changed = old;
  // Shifts everything behind it by 1000 bytes; the chunks there must still be found by their
  // digests. The overwrite below keeps the length.
  changed.insert(3 << 20, RandomBytes(1000, 3));
  std::memcpy(changed.data() + (6 << 20), RandomBytes(5000, 4).data(), 5000);
  const std::set<std::string> before = Digests(ChunkBytes(old));
  const BlockMap after = ChunkBytes(changed);
  size_t fresh = 0;
  for (const BlockChunk& chunk : after.chunks)
    fresh += before.count(std::string(chunk.sha256.begin(), chunk.sha256.end())) == 0;
  // The edits lie about 3 MiB apart, so each needs at least one new chunk of its own.
  EXPECT_GE(fresh, 2u);
  EXPECT_LE(fresh, 6u);
}

TEST(BlockMapTest, MapsThatLieAreRefused) {
  const BlockMap map = ChunkBytes(RandomBytes(1 << 20, 5));
  const std::string good = EncodeBlockMap(map);
  // Overwrites width bytes of a valid encoding from offset at, lowest byte first: with(4, 2, 2)
  // writes 02 00 at offsets 4 and 5.
  auto with = [&](size_t at, uint64_t value, int width) {
    std::string bytes = good;
    for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    return bytes;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The offsets follow the encoded layout: the file size in 8 bytes at 20, the chunk count in 4 at
  // 28, the first chunk's length in 4 at 32.
  const Case cases[] = {
      {"empty", ""},
      {"magic", with(0, 'X', 1)},
      {"version", with(4, 2, 2)},
      {"other minimum", with(8, 4096, 4)},
      {"file size one more", with(20, map.fileSize + 1, 8)},
      {"file size huge", with(20, uint64_t{1} << 62, 8)},
      {"count one more", with(28, map.chunks.size() + 1, 4)},
      {"count one less", with(28, map.chunks.size() - 1, 4)},
      {"a chunk above the maximum", with(32, kChunkMaxSize + 1, 4)},
      {"a chunk below the minimum", with(32, 100, 4)},
      {"cut short", good.substr(0, good.size() - 1)},
  };
  for (const Case& c : cases) {
    BlockMap parsed;
    std::string error;
    EXPECT_FALSE(ParseBlockMap(c.bytes, parsed, error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // A refused map must not leave chunks behind that were read before the fault was found.
    EXPECT_TRUE(parsed.chunks.empty()) << c.name;
  }
  EXPECT_EQ(BlockMapKey("0A1B"), "/blockmaps/0a1b");
}

}  // namespace
}  // namespace Quovera
