#include "rangeprefetcher.h"

namespace Quovera {

RangePrefetcher::RangePrefetcher(std::vector<Range> ranges, Fetch fetch, size_t threads, uint64_t window)
    : m_ranges(std::move(ranges)), m_fetch(std::move(fetch)), m_window(window), m_slots(m_ranges.size()) {
  threads = std::min(threads, m_ranges.size());
  for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

RangePrefetcher::~RangePrefetcher() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_threads.clear();  // joins
}

void RangePrefetcher::Work() {
  std::unique_lock lock(m_lock);
  for (;;) {
    // Claims go in order, so the range Next waits for is always claimed before any after it.
    m_changed.wait(lock, [this] {
      return m_stopping || m_claimed == m_ranges.size() || m_held == 0 ||
             m_held + m_ranges[m_claimed].length <= m_window;
    });
    if (m_stopping || m_claimed == m_ranges.size()) return;
    const size_t index = m_claimed++;
    m_held += m_ranges[index].length;
    lock.unlock();
    std::string bytes;
    Nimbra::HttpClient::DownloadResult result = m_fetch(m_ranges[index], bytes);
    lock.lock();
    Slot& slot = m_slots[index];
    slot.bytes = std::move(bytes);
    slot.result = std::move(result);
    slot.done = true;
    m_changed.notify_all();
  }
}

Nimbra::HttpClient::DownloadResult RangePrefetcher::Next(std::string& bytes) {
  std::unique_lock lock(m_lock);
  const size_t index = m_consumed++;
  m_changed.wait(lock, [&] { return m_slots[index].done; });
  Slot& slot = m_slots[index];
  bytes = std::move(slot.bytes);
  slot.bytes = std::string();
  m_held -= m_ranges[index].length;
  Nimbra::HttpClient::DownloadResult result = std::move(slot.result);
  lock.unlock();
  m_changed.notify_all();
  return result;
}

}  // namespace Quovera
