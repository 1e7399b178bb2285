/*
 * Turns SIGINT and SIGTERM into handler calls on an ordinary thread, so the handler is free of the
 * limits on signal-handler code. The constructor blocks both signals and starts a watcher that
 * takes them with sigwait; the destructor stops and joins it before restoring the mask. One mutex
 * guards the handler, the stop flag and the request count.
 */
#include "port/terminationsignals.h"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace port {

struct TerminationSignals::State {
  sigset_t watched{};
  sigset_t previousMask{};
  std::mutex lock;
  std::condition_variable handlerSet;
  Handler handler;
  bool stopping = false;
  int requests = 0;
  std::thread watcher;
};

namespace {

void Watch(TerminationSignals::State& state);

}  // namespace

TerminationSignals::TerminationSignals() : m_state(std::make_shared<State>()) {
  sigemptyset(&m_state->watched);
  sigaddset(&m_state->watched, SIGINT);
  sigaddset(&m_state->watched, SIGTERM);
  // Must come before the thread starts, since a new thread inherits its creator's mask and sigwait
  // needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &m_state->watched, &m_state->previousMask);
  m_state->watcher = std::thread([state = m_state] { Watch(*state); });
}

TerminationSignals::~TerminationSignals() {
  {
    std::lock_guard lock(m_state->lock);
    m_state->stopping = true;
  }
  m_state->handlerSet.notify_all();
  // The watcher waits in sigwait: a signal sent to that thread alone wakes it.
  pthread_kill(m_state->watcher.native_handle(), SIGTERM);
  m_state->watcher.join();
  pthread_sigmask(SIG_SETMASK, &m_state->previousMask, nullptr);
}

void TerminationSignals::SetHandler(Handler handler) {
  {
    std::lock_guard lock(m_state->lock);
    m_state->handler = std::move(handler);
  }
  m_state->handlerSet.notify_all();
}

namespace {

void Watch(TerminationSignals::State& state) {
  while (true) {
    int signal = 0;
    if (sigwait(&state.watched, &signal) != 0) continue;
    TerminationSignals::Handler handler;
    int requests = 0;
    {
      std::unique_lock lock(state.lock);
      if (state.stopping) return;
      requests = ++state.requests;
      // A signal that arrives before a handler is set is held here until SetHandler or the
      // destructor wakes this thread.
      state.handlerSet.wait(lock, [&state] { return state.handler || state.stopping; });
      if (state.stopping) return;
      handler = state.handler;
    }
    // Runs without the lock, so the handler may itself call SetHandler.
    handler(requests);
  }
}

}  // namespace

}  // namespace port
