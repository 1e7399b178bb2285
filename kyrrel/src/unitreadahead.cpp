#include "unitreadahead.h"

#include <algorithm>
#include <optional>

#include "codectable.h"
#include "rwfilter.h"
#include "statistics.h"
#include "vfs_def.h"

namespace kyrrel {

// One helper's filters, made at their first use (filters keep state between calls).
struct UnitReadAhead::Codecs {
  std::map<uint32_t, std::unique_ptr<IRWFilter>> filters;

  IRWFilter* For(uint32_t id) {
    std::unique_ptr<IRWFilter>& filter = filters[id];
    if (filter == nullptr) {
      const std::optional<CodecRow> row = FindCodec(id);
      if (!row || !row->fileCodec) return nullptr;
      filter = row->make();
    }
    return filter.get();
  }
};

UnitReadAhead::UnitReadAhead(unsigned helpers) {
  if (helpers == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    helpers = std::min(kMaxHelpers, cores > 1 ? cores - 1 : 0u);
  }
  for (unsigned i = 0; i < helpers; ++i) m_helpers.emplace_back([this] { HelperMain(); });
}

UnitReadAhead::~UnitReadAhead() {
  {
    std::lock_guard lock(m_lock);
    m_stop = true;
  }
  m_work.notify_all();
  for (std::thread& helper : m_helpers) helper.join();
}

void UnitReadAhead::Submit(Key unit, uint8_t rwFilterID, Buffer stored, uint32_t plainSize) {
  auto queued = std::make_shared<Unit>();
  queued->rwFilterID = rwFilterID;
  queued->plainSize = plainSize;
  queued->stored = std::move(stored);
  {
    std::lock_guard lock(m_lock);
    if (!m_units.emplace(unit, queued).second) return;
    m_queue.push_back(queued);
  }
}

void UnitReadAhead::Wake() {
  std::lock_guard lock(m_lock);
  if (m_sleeping == 0 || m_queue.empty()) return;
  if (m_queue.size() >= m_sleeping) {
    m_work.notify_all();
  } else {
    for (size_t i = 0; i < m_queue.size(); ++i) m_work.notify_one();
  }
}

void UnitReadAhead::DropBefore(Key unit) {
  std::lock_guard lock(m_lock);
  const auto end = m_units.lower_bound(unit);
  for (auto it = m_units.begin(); it != end; ++it) {
    const auto queued = std::find(m_queue.begin(), m_queue.end(), it->second);
    if (queued != m_queue.end()) m_queue.erase(queued);
  }
  m_units.erase(m_units.begin(), end);
}

void UnitReadAhead::Clear() {
  std::lock_guard lock(m_lock);
  m_units.clear();
  m_queue.clear();
}

size_t UnitReadAhead::Pending() const {
  std::lock_guard lock(m_lock);
  return m_units.size();
}

bool UnitReadAhead::Take(Key unit, Buffer& out) {
  std::unique_lock lock(m_lock);
  const auto found = m_units.find(unit);
  if (found == m_units.end()) return false;
  const std::shared_ptr<Unit> taken = found->second;
  m_units.erase(found);
  if (!taken->done) {
    // Not started yet: the caller decodes it sooner than a helper would get to it.
    const auto queued = std::find(m_queue.begin(), m_queue.end(), taken);
    if (queued != m_queue.end()) {
      m_queue.erase(queued);
      return false;
    }
    m_readerWaits = true;
    m_done.wait(lock, [&] { return taken->done; });
    m_readerWaits = false;
  }
  if (!taken->ok) return false;
  out = std::move(taken->plain);
  return true;
}

void UnitReadAhead::HelperMain() {
  const QuietThreadScope quiet;
  Codecs codecs;
  std::unique_lock lock(m_lock);
  for (;;) {
    if (!m_stop && m_queue.empty()) {
      ++m_sleeping;
      m_work.wait(lock, [&] { return m_stop || !m_queue.empty(); });
      --m_sleeping;
    }
    if (m_stop) return;
    const std::shared_ptr<Unit> unit = m_queue.front();
    m_queue.pop_front();
    lock.unlock();
    IRWFilter* filter = codecs.For(unit->rwFilterID);
    statistics::CountUnitDecoded();
    unit->ok = filter != nullptr &&
               filter->Decode(unit->stored.GetData(), unit->stored.GetDataSize(), unit->plain, unit->plainSize) &&
               unit->plain.GetDataSize() == unit->plainSize;
    lock.lock();
    unit->done = true;
    if (m_readerWaits) m_done.notify_all();
  }
}

}  // namespace kyrrel
