#include "cancelrequests.h"

#include <utility>

#include "commandline.h"
#include "port/process.h"

namespace Arvendel::Cli {

void CancelOnTermination(port::TerminationSignals& signals, std::ostream& err, std::function<void()> cancel) {
  signals.SetHandler([&err, cancel = std::move(cancel)](int requests) {
    if (requests > 1) {
      err << "\narvendel-cli: stopped at once; the game folder may need another switch to be complete\n"
          << std::flush;
      port::EndProcessNow(kExitInterrupted);
    }
    err << "\narvendel-cli: cancelling (press Ctrl-C again to stop at once)\n" << std::flush;
    cancel();
  });
}

}  // namespace Arvendel::Cli
