/*
 * Drives DataFetcher against an in-memory source and a real FileCaches, and checks both the bytes
 * read and the exact requests that reached the source. Prepare sets up cache, file and source;
 * Read then runs one fetch and compares it with the file, while the source logs its requests in
 * calls. A cache hit shows only as a missing entry in that log, so tests repeat or overlap reads.
 * Prepare has to run before Read or CacheBlock, which use what it makes.
 */
#include "datafetcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "buffer.h"
#include "datafetcherio.h"
#include "filecaches.h"
#include "io_test_support.h"
#include "vfs_def.h"

namespace kyrrel {
namespace {

using testing::Pattern;

constexpr uint32_t kBlock = CACHE_BUFFER_SIZE;
constexpr uint32_t kRoot = 5;
constexpr uint64_t kSourceFile = 0x1234;  // what the source is handed as the file's identity

// A source over one file that records every request. How it answers is configurable.
class CountingSource : public IDataFetcherIO {
 public:
  // The first three give usable ranges. kMisaligned, kBehind and kEmpty also return true, but with
  // a range that cannot serve the request, so the fetcher has to look at the range and not just
  // the result.
  enum class Answer {
    kExact,       // [offset, offset + size)
    kWholeUnits,  // the whole units of `unit` bytes around the request
    kAtMost,      // at most `unit` bytes from offset
    kMisaligned,  // starts one byte early
    kBehind,      // the block before the one asked for
    kEmpty,       // no bytes
    kFail,        // failure
  };

  explicit CountingSource(std::string content) : m_content(std::move(content)) {}

  bool Fetch(uint64_t fileIndex, uint32_t offset, uint32_t size, Buffer& out, uint32_t& offsetReturn) override {
    EXPECT_EQ(fileIndex, kSourceFile);
    calls.emplace_back(offset, size);
    uint64_t start = offset;
    uint64_t end = static_cast<uint64_t>(offset) + size;
    switch (answer) {
      case Answer::kExact: break;
      case Answer::kWholeUnits:
        start = start / unit * unit;
        // Rounds up to the end of the unit: with 16 KiB units a request for [4096, 8192) becomes
        // [0, 16384).
        end = (end + unit - 1) / unit * unit;
        break;
      case Answer::kAtMost: end = std::min<uint64_t>(end, start + unit); break;
      case Answer::kMisaligned: start -= 1; break;
      case Answer::kBehind:
        // Needs an offset of at least one block, or start wraps below zero.
        start -= kBlock;
        end = start + kBlock;
        break;
      case Answer::kEmpty: end = start; break;
      case Answer::kFail: SetLastError(VFS_ERROR_READ); return false;
    }
    end = std::min<uint64_t>(end, m_content.size());
    const auto length = static_cast<uint32_t>(end - start);
    if (!out.SetBufferSize(std::max<uint32_t>(length, 1))) return false;
    std::memcpy(out.GetData(), m_content.data() + start, length);
    out.SetDataSize(length);
    offsetReturn = static_cast<uint32_t>(start);
    return true;
  }

  Answer answer = Answer::kExact;
  uint32_t unit = 4 * kBlock;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (offset, size) of every request

 private:
  std::string m_content;
};

using Calls = std::vector<std::pair<uint32_t, uint32_t>>;

class DataFetcherTest : public ::testing::Test {
 protected:
  // Index 2, which the reads use, is the last of the slot's three files. The new source starts
  // with an empty log and kExact, so a test has to set answer after this call.
  void Prepare(uint32_t capacity, size_t fileSize) {
    m_caches.SetCapacity(capacity);
    m_caches.InitFileSys(kRoot, 3);
    m_file = Pattern(fileSize, 11);
    m_source = std::make_unique<CountingSource>(m_file);
  }

  // Reads [offset, offset + size) of file index 2 and checks the bytes.
  bool Read(uint32_t offset, uint32_t size) {
    std::string buffer(size, '\0');
    // No test reads this many bytes, so a fetch that succeeds without setting sizeRead is caught.
    uint32_t sizeRead = 12345;
    DataFetcher fetcher(&m_caches, m_source.get(), kRoot);
    const bool ok = fetcher.Fetch(kSourceFile, 2, static_cast<uint32_t>(m_file.size()), buffer.data(), offset, size,
                                  sizeRead);
    if (ok) {
      EXPECT_EQ(sizeRead, size);
      EXPECT_TRUE(buffer == m_file.substr(offset, size)) << "bytes of [" << offset << ", " << offset + size << ")";
    }
    return ok;
  }

  void CacheBlock(uint32_t block) {
    const uint32_t offset = block * kBlock;
    // The last block is short: in a file of 10000 bytes block 2 has 1808. A block past the end
    // would make the subtraction wrap.
    const auto size = std::min<uint32_t>(kBlock, static_cast<uint32_t>(m_file.size()) - offset);
    m_caches.Put(kRoot, 2, static_cast<uint32_t>(m_file.size()), offset, m_file.data() + offset, size);
  }

  FileCaches m_caches{0};
  std::string m_file;
  std::unique_ptr<CountingSource> m_source;
};

TEST_F(DataFetcherTest, WithoutCapacityEveryReadGoesToTheSource) {
  Prepare(0, 10000);
  ASSERT_TRUE(Read(100, 5000));
  ASSERT_TRUE(Read(100, 5000));
  // [100, 5100) touches blocks 0 and 1, so the request is widened to their 8192 bytes even though
  // nothing will be stored.
  EXPECT_EQ(m_source->calls, (Calls{{0, 8192}, {0, 8192}}));
}

TEST_F(DataFetcherTest, WholeBlocksAreFetchedOnceAndThenServedFromTheCache) {
  Prepare(1 << 20, 10000);
  ASSERT_TRUE(Read(100, 5000));
  ASSERT_TRUE(Read(200, 100));
  ASSERT_TRUE(Read(4096, 4096));
  EXPECT_EQ(m_source->calls, (Calls{{0, 8192}}));
  ASSERT_TRUE(Read(5000, 5000));  // the last block ends at the end of the file
  ASSERT_TRUE(Read(0, 10000));
  EXPECT_EQ(m_source->calls, (Calls{{0, 8192}, {8192, 1808}}));
}

TEST_F(DataFetcherTest, OnlyTheGapsBetweenCachedBlocksAreFetched) {
  Prepare(1 << 20, 3 * kBlock);
  CacheBlock(0);
  CacheBlock(2);
  ASSERT_TRUE(Read(0, 3 * kBlock));
  EXPECT_EQ(m_source->calls, (Calls{{4096, 4096}}));
}

TEST_F(DataFetcherTest, LongReadsWithManyCachedBlocksFetchEachGap) {
  Prepare(8 << 20, 1 << 20);
  for (uint32_t b = 0; b < 256; b += 2) CacheBlock(b);
  ASSERT_TRUE(Read(10, (1 << 20) - 20));
  ASSERT_EQ(m_source->calls.size(), 128u);
  // Even blocks are cached, so gap i is block 2 * i + 1: the first request is {4096, 4096} and the
  // last is for block 255.
  for (uint32_t i = 0; i < 128; ++i) EXPECT_EQ(m_source->calls[i], std::make_pair((2 * i + 1) * kBlock, kBlock));
}

TEST_F(DataFetcherTest, ASourceMayAnswerWithWholeUnitsAroundTheRequest) {
  Prepare(1 << 20, 40000);
  m_source->answer = CountingSource::Answer::kWholeUnits;  // 16 KiB units
  CacheBlock(2);
  ASSERT_TRUE(Read(5000, 12000));  // asks for block 1 (up to cached block 2), gets blocks 0 to 3
  ASSERT_TRUE(Read(0, 16384));
  ASSERT_TRUE(Read(20000, 10));
  ASSERT_TRUE(Read(16384, 16384));
  // The first read ends at 17000, in block 4. The answer for block 1 also brought block 3, so the
  // next request is for block 4, and its answer fills [16384, 32768) for the later reads.
  EXPECT_EQ(m_source->calls, (Calls{{4096, 4096}, {16384, 4096}}));
}

TEST_F(DataFetcherTest, ShortAnswersAreFollowedByFurtherRequests) {
  Prepare(0, 3 * kBlock);
  m_source->answer = CountingSource::Answer::kAtMost;
  m_source->unit = 5000;  // not even a whole number of blocks
  ASSERT_TRUE(Read(0, 3 * kBlock));
  // 5000 bytes hold one whole block, so the next request starts at 4096 and not at 5000; the 904
  // bytes beyond the block are asked for again.
  EXPECT_EQ(m_source->calls, (Calls{{0, 12288}, {4096, 8192}, {8192, 4096}}));
}

TEST_F(DataFetcherTest, AnswersThatDoNotCoverTheReadFail) {
  for (const auto answer : {CountingSource::Answer::kMisaligned, CountingSource::Answer::kBehind,
                            CountingSource::Answer::kEmpty, CountingSource::Answer::kFail}) {
    Prepare(1 << 20, 5 * kBlock);
    m_source->answer = answer;
    // Cleared for each answer, so the code left by the previous round cannot satisfy the check
    // below.
    SetLastError(0);
    EXPECT_FALSE(Read(2 * kBlock + 10, 100)) << static_cast<int>(answer);
    EXPECT_EQ(GetLastError(), VFS_ERROR_READ);
    EXPECT_EQ(m_source->calls.size(), 1u);
    m_caches.ReleaseFileSys(kRoot);
  }
}

TEST_F(DataFetcherTest, AnUnpreparedSlotReadsWithoutCache) {
  Prepare(1 << 20, 10000);
  m_caches.ReleaseFileSys(kRoot);
  ASSERT_TRUE(Read(0, 10000));
  ASSERT_TRUE(Read(0, 10000));
  EXPECT_EQ(m_source->calls.size(), 2u);
}

// Fetched ranges are stored when below 10 MiB or below a third of the capacity.
struct StoreCase {
  const char* name;
  uint32_t capacity;
  uint32_t length;
  bool stored;
};

class DataFetcherStoreRule : public DataFetcherTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(DataFetcherStoreRule, KeepsOneHugeReadFromFlushingTheCache) {
  const StoreCase& c = GetParam();
  Prepare(c.capacity, c.length);
  ASSERT_TRUE(Read(0, c.length));
  ASSERT_TRUE(Read(c.length - 100, 100));
  // The second read lies within the first, so it costs another request only if the first was not
  // stored.
  EXPECT_EQ(m_source->calls.size(), c.stored ? 1u : 2u);
}

constexpr uint32_t kMiB = 1 << 20;
INSTANTIATE_TEST_SUITE_P(
    Sizes, DataFetcherStoreRule,
    ::testing::Values(StoreCase{"JustBelow10MiB", 30 * kMiB, 10 * kMiB - kBlock, true},
                      StoreCase{"Exactly10MiBAThirdOfTheCapacity", 30 * kMiB, 10 * kMiB, false},
                      StoreCase{"Exactly10MiBBelowAThird", 30 * kMiB + kBlock, 10 * kMiB, true},
                      StoreCase{"20MiBBelowAThird", 64 * kMiB, 20 * kMiB, true},
                      StoreCase{"20MiBAThird", 60 * kMiB, 20 * kMiB, false}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kyrrel
