// Termination requests (Ctrl-C, SIGINT; SIGTERM) taken by a thread of their own instead
// of a signal handler, so that what they lead to may take locks, allocate and log.
#pragma once

#include <functional>
#include <memory>

namespace port {

class TerminationSignals {
 public:
  // Called on the watching thread with the number of requests so far (1 for the first).
  using Handler = std::function<void(int requests)>;

  // Blocks SIGINT and SIGTERM in the calling thread, and so in every thread it starts
  // afterwards (make this before any other thread), and starts the watching thread.
  TerminationSignals();
  // Stops the watching thread and unblocks the signals again.
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

  // Replaces the handler; requests before the first handler wait for it. Thread-safe.
  void SetHandler(Handler handler);

  struct State;  // opaque

 private:
  std::shared_ptr<State> m_state;
};

}  // namespace port
