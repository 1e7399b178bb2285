// arvendel-standin (target storage_standin): a local stand-in for the object-storage service (see kUsage).
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "authorization.h"
#include "bucketstore.h"
#include "certificates.h"
#include "objectrules.h"
#include "options.h"
#include "standinserver.h"
#include "vortana/programversion.h"

namespace {

// An empty file succeeds with empty text: inserting no characters sets failbit on content only,
// and that is not checked.
bool ReadText(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return true;
}

// Writes the port next to path and renames it into place, so a reader never sees a
// half-written file.
bool WritePortFile(const std::string& path, int port) {
  const std::string temporary = path + ".tmp";
  std::FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr) return false;
  const bool written = std::fprintf(file, "%d\n", port) > 0;
  // fclose flushes the buffer, so a full disk may show only here. It comes first in the condition
  // so that the file is closed even when fprintf failed.
  if (std::fclose(file) != 0 || !written) return false;
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Returns 1 so that main can return the call directly; a bad command line exits with 2 instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "arvendel-standin: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (vortana::AnswerCommonOptions(argc, argv, "arvendel-standin")) return 0;
  // Looked for ahead of ParseOptions, which would refuse "--help" as unknown and insist on the
  // required options.
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help") {
      std::fputs(standin::kUsage, stdout);
      return 0;
    }
  }
  std::string error;
  std::optional<standin::Options> options = standin::ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "arvendel-standin: %s\n\n%s", error.c_str(), standin::kUsage);
    return 2;
  }

  std::string keysText;
  // The keys file wins over the environment variable, which is not read when --keys is given.
  if (!options->keysFile.empty()) {
    if (!ReadText(options->keysFile, keysText)) return Fail("cannot read the keys file " + options->keysFile);
  } else if (const char* fromEnvironment = std::getenv("ZEB_STANDIN_KEYS")) {
    keysText = fromEnvironment;
  }
  std::optional<standin::KeyTable> keys = standin::ParseKeyTable(keysText, error);
  if (!keys) return Fail(error + " (use --keys FILE or ZEB_STANDIN_KEYS)");

  std::string rulesText;
  if (!options->rulesFile.empty() && !ReadText(options->rulesFile, rulesText))
    return Fail("cannot read the rules file " + options->rulesFile);
  std::optional<standin::ObjectRules> rules = standin::ObjectRules::Parse(rulesText, error);
  if (!rules) return Fail(error);

  static standin::BucketStore store;
  if (!store.Init(options->buckets, options->region, options->domainSuffix, error)) return Fail(error);

  // Has to follow Init, because the certificate is made for the host names the store then knows.
  if (options->makeCerts && !standin::MakeCertificates(options->tlsDir, store.HostNames(), error)) return Fail(error);

  std::FILE* log = stderr;
  if (!options->logFile.empty()) {
    log = std::fopen(options->logFile.c_str(), "a");
    if (log == nullptr) return Fail("cannot open the log " + options->logFile);
  }

  // Signals are taken by one thread with sigwait; writes to closed connections must
  // fail rather than end the process.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so this must run before any thread
  // starts. A thread with SIGTERM unblocked could receive it and end the process by the default
  // action, bypassing Stop.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Lives for the whole process: the signal and input threads may still reach it while
  // main returns.
  static standin::StandinServer* const running =
      new standin::StandinServer(std::move(*keys), std::move(*rules), store, log);
  standin::StandinServer& server = *running;
  if (!server.Bind(options->tlsDir + "/server.pem", options->tlsDir + "/server.key", options->port,
                   options->threads, error))
    return Fail(error);

  // Detached because sigwait may never return: when the end of standard input stops the server,
  // joining this thread would hang.
  std::thread([stopSignals] {
    int signalNumber = 0;
    sigwait(&stopSignals, &signalNumber);
    running->Stop();
  }).detach();
  if (options->exitOnStdinEof) {
    std::thread([] {
      char byte;
      while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
        // End of input and real read errors both stop the server; only a read interrupted by a
        // signal is tried again. The bytes themselves are ignored.
        if (got == 0 || (got < 0 && errno != EINTR)) break;
      }
      running->Stop();
    }).detach();
  }

  // Follows Bind because with --port 0 the number is not known earlier.
  if (!options->portFile.empty() && !WritePortFile(options->portFile, server.Port()))
    return Fail("cannot write the port file " + options->portFile);
  std::printf("listening on 127.0.0.1:%d\n", server.Port());
  // Standard output is fully buffered when it is a pipe, so without the flush a parent waiting for
  // this line would not see it while the server runs.
  std::fflush(stdout);

  server.Run();
  std::fprintf(log, "arvendel-standin: stopped\n");
  std::fflush(log);
  return 0;
}
