// Fetches the ranges of one object ahead of their use, several at once, into memory, and
// hands them over in order: a link's round trips overlap instead of adding up, while at
// most a window of bytes waits in memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "storageclient/downloadresult.h"

namespace Quovera {

class RangePrefetcher {
 public:
  struct Range {
    uint64_t first = 0;
    uint64_t length = 0;
  };
  // Fetches one range into bytes (empty on entry); called on the prefetcher's threads.
  using Fetch = std::function<Nimbra::HttpClient::DownloadResult(const Range& range, std::string& bytes)>;

  // Starts threads threads fetching ranges in order; a range starts only while the bytes
  // held stay within window (or when nothing is held).
  RangePrefetcher(std::vector<Range> ranges, Fetch fetch, size_t threads, uint64_t window);
  ~RangePrefetcher();  // stops, and waits for the fetches under way
  RangePrefetcher(const RangePrefetcher&) = delete;
  RangePrefetcher& operator=(const RangePrefetcher&) = delete;

  // The next range's bytes and result, in the order given; blocks until it has arrived.
  // REQUIRES: fewer calls than ranges.
  Nimbra::HttpClient::DownloadResult Next(std::string& bytes);

 private:
  struct Slot {
    bool done = false;
    std::string bytes;
    Nimbra::HttpClient::DownloadResult result;
  };
  void Work();

  const std::vector<Range> m_ranges;
  const Fetch m_fetch;
  const uint64_t m_window;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Slot> m_slots;
  size_t m_claimed = 0;   // ranges handed to a thread
  size_t m_consumed = 0;  // ranges handed over by Next
  uint64_t m_held = 0;    // bytes of claimed ranges not yet handed over
  bool m_stopping = false;
  std::vector<std::jthread> m_threads;
};

}  // namespace Quovera
