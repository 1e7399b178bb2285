#include "filecaches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io_test_support.h"

namespace kyrrel {
namespace {

using testing::Pattern;

constexpr uint32_t kBlock = CACHE_BUFFER_SIZE;

// The numbers of the cached blocks of [offset, offset + size), and their bytes.
struct Cached {
  std::vector<uint32_t> blocks;
  std::string bytes;
};

Cached Get(FileCaches& caches, uint32_t root, uint32_t index, uint32_t offset, uint32_t size) {
  Cached result;
  result.bytes.assign(size, '\0');
  std::vector<uint32_t> list((size + kBlock - 1) / kBlock + 1);
  uint32_t count = static_cast<uint32_t>(list.size());
  caches.GetCachedBlocks(root, index, offset, size, result.bytes.data(), list.data(), count);
  result.blocks.assign(list.begin(), list.begin() + count);
  return result;
}

std::vector<uint32_t> Blocks(FileCaches& caches, uint32_t root, uint32_t index, uint32_t fileSize) {
  return Get(caches, root, index, 0, fileSize).blocks;
}

void PutBlock(FileCaches& caches, uint32_t root, uint32_t index, const std::string& file, uint32_t block) {
  const uint32_t offset = block * kBlock;
  const uint32_t size = std::min<uint32_t>(kBlock, static_cast<uint32_t>(file.size()) - offset);
  caches.Put(root, index, static_cast<uint32_t>(file.size()), offset, file.data() + offset, size);
}

using List = std::vector<uint32_t>;

// A cache that admits on the second read stores a range only when it is asked for a
// second time, or at once inside an AdmitAll scope (preloading).
TEST(FileCaches, AdmissionOnTheSecondRead) {
  FileCaches admitting(1 << 20, true);
  EXPECT_FALSE(admitting.Admit(1, 7, 0));
  EXPECT_TRUE(admitting.Admit(1, 7, 0));
  EXPECT_FALSE(admitting.Admit(1, 7, 8192));  // another range, another file, another slot
  EXPECT_FALSE(admitting.Admit(1, 8, 0));
  EXPECT_FALSE(admitting.Admit(2, 7, 0));
  {
    const FileCaches::AdmitAll preload(&admitting);
    EXPECT_TRUE(admitting.Admit(3, 1, 0));
  }
  EXPECT_FALSE(admitting.Admit(3, 1, 4096));
  FileCaches plain(1 << 20);
  EXPECT_TRUE(plain.Admit(1, 7, 0));
}

TEST(FileCaches, CapacityZeroStoresNothing) {
  FileCaches caches(0);
  caches.InitFileSys(1, 4);
  const std::string file = Pattern(3 * kBlock);
  caches.Put(1, 0, static_cast<uint32_t>(file.size()), 0, file.data(), static_cast<uint32_t>(file.size()));
  EXPECT_EQ(Blocks(caches, 1, 0, 3 * kBlock), List{});
}

TEST(FileCaches, KeepsTheMostRecentlyUsedBlocksWithinItsCapacity) {
  FileCaches caches(2 * kBlock);
  caches.InitFileSys(1, 2);
  const std::string file = Pattern(3 * kBlock);
  for (uint32_t b = 0; b < 3; ++b) PutBlock(caches, 1, 0, file, b);
  EXPECT_EQ(Blocks(caches, 1, 0, 3 * kBlock), (List{1, 2}));

  EXPECT_EQ(Get(caches, 1, 0, kBlock, 10).blocks, List{1});  // block 1 is now the most recent
  PutBlock(caches, 1, 0, file, 0);
  const Cached cached = Get(caches, 1, 0, 0, 2 * kBlock);
  EXPECT_EQ(cached.blocks, (List{0, 1}));
  EXPECT_EQ(cached.bytes, file.substr(0, 2 * kBlock));

  // The least recently used block of another file gives way too.
  const std::string other = Pattern(kBlock, 5);
  PutBlock(caches, 1, 1, other, 0);
  EXPECT_EQ(Get(caches, 1, 1, 0, kBlock).bytes, other);
  EXPECT_EQ(Blocks(caches, 1, 0, 3 * kBlock), List{1});
}

TEST(FileCaches, TheLastBlockHoldsTheTailOfTheFile) {
  FileCaches caches(1 << 20);
  caches.InitFileSys(3, 1);
  const std::string file = Pattern(5000);
  caches.Put(3, 0, 5000, 0, file.data(), 5000);
  const Cached whole = Get(caches, 3, 0, 0, 5000);
  EXPECT_EQ(whole.blocks, (List{0, 1}));
  EXPECT_EQ(whole.bytes, file);
  const Cached tail = Get(caches, 3, 0, 4100, 900);
  EXPECT_EQ(tail.blocks, List{1});
  EXPECT_EQ(tail.bytes, file.substr(4100));

  // A second store over a cached block replaces its bytes.
  const std::string changed = Pattern(5000, 2);
  caches.Put(3, 0, 5000, kBlock, changed.data() + kBlock, 904);
  EXPECT_EQ(Get(caches, 3, 0, 0, 5000).bytes, file.substr(0, kBlock) + changed.substr(kBlock));
}

TEST(FileCaches, LoweringTheCapacityEvictsLeastRecentlyUsedBlocksAtOnce) {
  FileCaches caches(4 * kBlock);
  caches.InitFileSys(1, 1);
  const std::string file = Pattern(4 * kBlock);
  for (uint32_t b = 0; b < 4; ++b) PutBlock(caches, 1, 0, file, b);
  Get(caches, 1, 0, 0, 1);  // touch block 0
  caches.SetCapacity(2 * kBlock);
  EXPECT_EQ(caches.GetCapacity(), 2 * kBlock);
  EXPECT_EQ(Blocks(caches, 1, 0, 4 * kBlock), (List{0, 3}));

  caches.SetCapacity(3 * kBlock);  // raising keeps what is there and makes room
  PutBlock(caches, 1, 0, file, 1);
  EXPECT_EQ(Blocks(caches, 1, 0, 4 * kBlock), (List{0, 1, 3}));
  caches.SetCapacity(0);
  EXPECT_EQ(Blocks(caches, 1, 0, 4 * kBlock), List{});
}

TEST(FileCaches, OnlyPreparedSlotsAndKnownFilesAreCached) {
  FileCaches caches(1 << 20);
  const std::string file = Pattern(kBlock);
  const auto size = static_cast<uint32_t>(file.size());
  caches.InitFileSys(2, 0);     // no files: stays unprepared
  caches.InitFileSys(1024, 4);  // outside the slot range: ignored
  caches.InitFileSys(0, 4);
  caches.InitFileSys(7, 2);
  for (uint32_t root : {0u, 1u, 2u, 1024u, 5000u}) {
    caches.Put(root, 0, size, 0, file.data(), size);
    EXPECT_EQ(Blocks(caches, root, 0, size), List{}) << root;
  }
  caches.Put(7, 2, size, 0, file.data(), size);  // file index beyond the slot's count
  EXPECT_EQ(Blocks(caches, 7, 2, size), List{});
  caches.Put(7, 1, size, 0, file.data(), size);
  EXPECT_EQ(Blocks(caches, 7, 1, size), List{0});
}

TEST(FileCaches, ReleasingASlotFreesItsShareOfTheBudget) {
  FileCaches caches(2 * kBlock);
  caches.InitFileSys(1, 1);
  caches.InitFileSys(2, 1);
  const std::string file = Pattern(2 * kBlock);
  PutBlock(caches, 1, 0, file, 0);
  PutBlock(caches, 2, 0, file, 0);
  caches.ReleaseFileSys(2);
  EXPECT_EQ(Blocks(caches, 2, 0, 2 * kBlock), List{});
  PutBlock(caches, 1, 0, file, 1);  // fits without evicting block 0
  EXPECT_EQ(Blocks(caches, 1, 0, 2 * kBlock), (List{0, 1}));

  caches.InitFileSys(2, 1);  // the slot can be prepared again
  PutBlock(caches, 2, 0, file, 1);
  EXPECT_EQ(Blocks(caches, 2, 0, 2 * kBlock), List{1});
  EXPECT_EQ(Blocks(caches, 1, 0, 2 * kBlock), List{1});

  caches.Clear();
  EXPECT_EQ(Blocks(caches, 1, 0, 2 * kBlock), List{});
  PutBlock(caches, 1, 0, file, 0);  // a cleared slot is unprepared
  EXPECT_EQ(Blocks(caches, 1, 0, 2 * kBlock), List{});
}

// The size a file claims comes from package bytes: the block index grows with what is
// cached, and blocks cached before it grew stay reachable and evictable.
TEST(FileCaches, TheBlockIndexGrowsWithWhatIsCachedNotWithTheClaimedSize) {
  FileCaches caches(3 * kBlock);
  caches.InitFileSys(1, 1);
  const uint32_t claimed = UINT32_MAX;
  const std::string block = Pattern(kBlock);
  caches.Put(1, 0, claimed, 0, block.data(), kBlock);
  EXPECT_LE(caches.IndexBytes(), 64u);
  const uint32_t far = 1000 * kBlock;
  caches.Put(1, 0, claimed, far, block.data(), kBlock);
  EXPECT_LE(caches.IndexBytes(), 1001u * sizeof(void*));
  EXPECT_EQ(Get(caches, 1, 0, 0, kBlock).bytes, block);
  EXPECT_EQ(Get(caches, 1, 0, far, kBlock).bytes, block);

  // Eviction reaches the blocks through the moved index.
  caches.Put(1, 0, claimed, 2000 * kBlock, block.data(), kBlock);
  caches.Put(1, 0, claimed, 3000 * kBlock, block.data(), kBlock);  // evicts block 0
  EXPECT_EQ(Get(caches, 1, 0, 0, kBlock).blocks, List{});
  caches.SetCapacity(0);
  for (uint32_t b : {1000u, 2000u, 3000u}) EXPECT_EQ(Get(caches, 1, 0, b * kBlock, kBlock).blocks, List{}) << b;
}

}  // namespace
}  // namespace kyrrel
