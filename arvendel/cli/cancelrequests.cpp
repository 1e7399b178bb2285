/*
 * Ties termination requests to a callback: the first one calls cancel, a later one ends the
 * process.
 */
#include "cancelrequests.h"

#include <utility>

#include "commandline.h"
#include "port/process.h"

namespace Arvendel::Cli {

void CancelOnTermination(port::TerminationSignals& signals, std::ostream& err, std::function<void()> cancel,
                         std::string stoppedLine) {
  // The handler owns cancel and the line but only refers to err, so that stream must outlive it.
  signals.SetHandler([&err, cancel = std::move(cancel), stoppedLine = std::move(stoppedLine)](int requests) {
    if (requests > 1) {
      err << "\n" << stoppedLine << "\n" << std::flush;
      port::EndProcessNow(kExitInterrupted);
    }
    err << "\narvendel-cli: cancelling (press Ctrl-C again to stop at once)\n" << std::flush;
    cancel();
  });
}

}  // namespace Arvendel::Cli
