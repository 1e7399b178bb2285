#include "earlyflusher.h"

#include <system_error>

namespace kyrrel {

EarlyFlusher::EarlyFlusher(VFS_IO& io, IOHandle file, uint64_t share) : m_io(io), m_file(file), m_share(share) {}

EarlyFlusher::~EarlyFlusher() { Finish(); }

void EarlyFlusher::Written(uint64_t bytes) {
  m_unflushed += bytes;
  if (m_unflushed < m_share) return;
  m_unflushed = 0;
  {
    std::lock_guard lock(m_mutex);
    m_flushAsked = true;
  }
  if (m_thread.joinable()) {
    m_wake.notify_one();
    return;
  }
  try {
    m_thread = std::jthread([this](const std::stop_token& stop) { Run(stop); });
  } catch (const std::system_error&) {
    // No thread to spare: the save's flush does all the work, as without this class.
    m_share = UINT64_MAX;
  }
}

bool EarlyFlusher::Finish() {
  if (m_thread.joinable()) {
    m_thread.request_stop();  // wakes the wait through its stop token
    m_thread.join();
  }
  std::lock_guard lock(m_mutex);
  return !m_failed;
}

void EarlyFlusher::Run(const std::stop_token& stop) {
  std::unique_lock lock(m_mutex);
  // A flush asked for is done even when the owner finishes meanwhile: what it reports
  // must not depend on timing.
  while (m_wake.wait(lock, stop, [this] { return m_flushAsked; })) {
    m_flushAsked = false;
    lock.unlock();
    const bool flushed = m_io.FlushEarly(m_file);
    lock.lock();
    if (!flushed) m_failed = true;
  }
}

}  // namespace kyrrel
