/*
 * Runs the thread that reports progress: it waits for a change, brings its own copy up to date
 * under the lock and calls the callback with the lock released, so that updates go on meanwhile.
 * End stores the final record, wakes the thread and joins it.
 */
#include "progressreporter.h"

#include "quoveralib/qvlog.h"

namespace Quovera {

// Run watches m_switchEnded and not the jthread's stop token, so the flag has to be set here; the
// join follows when m_thread is destroyed.
ProgressReporter::~ProgressReporter() {
  {
    std::lock_guard lock(m_lock);
    m_switchEnded = true;
  }
  m_wake.notify_one();
}

SwitchProgress ProgressReporter::Snapshot() const {
  std::lock_guard lock(m_lock);
  return m_progress;
}

void ProgressReporter::Start(ProgressCallback callback, void* context) {
  m_callback = std::move(callback);
  m_context = context;
  m_thread = std::jthread([this] { Run(); });
}

void ProgressReporter::End(bool result) {
  {
    std::lock_guard lock(m_lock);
    m_progress.End(result);
    m_changed = true;
    m_switchEnded = true;
  }
  m_wake.notify_one();
  if (m_thread.joinable()) m_thread.join();
}

void ProgressReporter::Run() {
  QVLog::Instance().Info("[VersionSwitcher::switch] Start callback");
  // The copy handed to the callback, brought up to date for each delivery rather than
  // taken anew: a switch of many files is delivered many times.
  SwitchProgress snapshot;
  std::unique_lock lock(m_lock);
  while (true) {
    m_wake.wait(lock, [this] { return m_changed || m_switchEnded; });
    m_changed = false;
    CatchUp(snapshot, m_progress);
    lock.unlock();
    m_callback(snapshot, m_context);
    const auto delivered = std::chrono::steady_clock::now();
    lock.lock();
    if (snapshot.IsFinal() || !snapshot.succeeded || m_switchEnded) break;
    // A change does not end this pause, but m_changed stays set and the next wait returns at once.
    m_wake.wait_until(lock, delivered + m_interval, [this] { return m_switchEnded; });
  }
  CatchUp(snapshot, m_progress);
  lock.unlock();
  m_callback(snapshot, m_context);
  QVLog::Instance().Info("[VersionSwitcher::switch] End callback");
}

}  // namespace Quovera
