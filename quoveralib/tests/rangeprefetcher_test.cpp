#include "rangeprefetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Quovera {
namespace {

using Nimbra::HttpClient::DownloadResult;

// Ranges arrive out of order from several threads and are handed over in order, with
// never more bytes fetched ahead than the window (one range more when nothing is held).
TEST(RangePrefetcherTest, InOrderWithinTheWindow) {
  std::vector<RangePrefetcher::Range> ranges;
  for (uint64_t i = 0; i < 40; ++i) ranges.push_back({i * 100, 10 + i % 7});
  std::atomic<uint64_t> inFlight{0};
  std::atomic<uint64_t> mostInFlight{0};
  {
    RangePrefetcher prefetcher(
        ranges,
        [&](const RangePrefetcher::Range& range, std::string& bytes) {
          const uint64_t now = inFlight += range.length;
          for (uint64_t seen = mostInFlight; now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
          }
          std::this_thread::sleep_for(std::chrono::microseconds((range.first * 7919) % 3000));
          bytes = std::to_string(range.first);
          inFlight -= range.length;
          DownloadResult result;
          result.ReceivedBytes = static_cast<int64_t>(range.length);
          return result;
        },
        4, 40);
    for (const RangePrefetcher::Range& range : ranges) {
      std::string bytes;
      const DownloadResult result = prefetcher.Next(bytes);
      EXPECT_EQ(bytes, std::to_string(range.first));
      EXPECT_EQ(result.ReceivedBytes, static_cast<int64_t>(range.length));
    }
  }
  EXPECT_LE(mostInFlight.load(), 40u);
  EXPECT_GT(mostInFlight.load(), 16u);  // more than one at a time
}

// Leaving early stops the threads; nothing waits on ranges no one takes.
TEST(RangePrefetcherTest, LeavingEarlyStops) {
  std::vector<RangePrefetcher::Range> ranges(100, {0, 1});
  std::atomic<int> fetched{0};
  {
    RangePrefetcher prefetcher(
        ranges,
        [&](const RangePrefetcher::Range&, std::string&) {
          ++fetched;
          return DownloadResult();
        },
        3, 5);
    std::string bytes;
    prefetcher.Next(bytes);
  }
  EXPECT_LT(fetched.load(), 100);
}

}  // namespace
}  // namespace Quovera
