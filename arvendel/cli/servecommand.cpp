/*
 * Runs one ServeSession over the given streams and lets a termination request cancel what it is
 * running.
 */
#include "servecommand.h"

#include <memory>
#include <mutex>
#include <ostream>

#include "cancelrequests.h"
#include "commandline.h"
#include "port/process.h"
#include "servesession.h"

namespace Arvendel::Cli {

int RunServe(const std::string& programFolder, std::istream& in, std::ostream& out, std::ostream& err,
             port::TerminationSignals& signals) {
  // The handler may run while the session ends: it reaches the session only through this.
  struct Shared {
    std::mutex lock;
    ServeSession* session = nullptr;
  };
  // The handler holds its own reference, so the record stays valid after this function returns.
  const auto shared = std::make_shared<Shared>();
  CancelOnTermination(signals, err, [shared] {
    std::lock_guard lock(shared->lock);
    if (shared->session != nullptr) shared->session->CancelRunning();
  });
  {
    ServeSession session(programFolder, out);
    {
      std::lock_guard lock(shared->lock);
      shared->session = &session;
    }
    // Runs without the lock, or a cancel would have to wait for the session's end.
    session.Run(in);
    // Clearing the pointer under the lock waits for a cancel in progress, before session is
    // destroyed.
    std::lock_guard lock(shared->lock);
    shared->session = nullptr;
  }
  return kExitReady;
}

}  // namespace Arvendel::Cli
