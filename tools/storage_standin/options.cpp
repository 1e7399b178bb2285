/*
 * Holds the help text and turns the command line into an Options value. ParseOptions goes through
 * the arguments once from left to right, and an option that needs a value takes the argument after
 * it. Required options and the suffix are checked after the loop, so options may come in any
 * order. The first problem ends parsing with nullopt and a message in error, which main prints
 * above kUsage. No file or folder is opened here, so a wrong path shows up only when main uses it.
 */
#include "options.h"

#include <cstdlib>
#include <string_view>

namespace standin {

// Written by hand, so it has to be changed together with the code: the options with ParseOptions,
// the rule directives with Known and Apply in objectrules.cpp. The defaults it quotes are plain
// text too and do not follow a change to Options.
const char* const kUsage =
    "usage: arvendel-standin --bucket NAME=FOLDER [--bucket ...] --region REGION --tls-dir DIR\n"
    "                        [--make-certs] [--domain-suffix SUFFIX] [--keys FILE] [--rules FILE]\n"
    "                        [--port N] [--port-file FILE] [--log FILE] [--threads N]\n"
    "                        [--exit-on-stdin-eof]\n"
    "\n"
    "Serves each bucket's folder over HTTPS on 127.0.0.1 as the object-storage service does:\n"
    "GET of <bucket>.zeb.<region><suffix>/<key>, signed requests only.\n"
    "\n"
    "  --bucket NAME=FOLDER   a bucket and the folder that holds its objects (repeatable)\n"
    "  --region REGION        region label of the endpoint hosts\n"
    "  --domain-suffix SUFFIX text ending every endpoint host (default .storage.example)\n"
    "  --tls-dir DIR          holds server.pem and server.key (and ca.pem when made here)\n"
    "  --make-certs           create a new private CA (DIR/ca.pem, its key is not kept) and a\n"
    "                         server certificate for every endpoint host in DIR\n"
    "  --keys FILE            access keys, one \"<id> <secret>\" pair per line; without it the\n"
    "                         same text is read from the environment variable ZEB_STANDIN_KEYS\n"
    "  --rules FILE           object metadata and injected faults, one rule per line:\n"
    "                           <bucket> <key|*> meta-md5 [VALUE]  send x-zeb-meta-md5\n"
    "                           <bucket> <key|*> wrong-etag        ETag of other bytes\n"
    "                           <bucket> <key|*> no-etag           no ETag\n"
    "                           <bucket> <key|*> no-length         no Content-Length (chunked)\n"
    "                           <bucket> <key|*> drop-after N      close after N body bytes\n"
    "                           <bucket> <key|*> stall-after N     send nothing after N body bytes\n"
    "                                                              (the connection stays open until\n"
    "                                                              the server stops, at most 10 min)\n"
    "                           <bucket> <key|*> status CODE       answer CODE instead\n"
    "                           <bucket> <key|*> delay MS          wait MS before answering\n"
    "                           <bucket> <key|*> ignore-ranges     answer range requests with the\n"
    "                                                              whole object (200)\n"
    "                           <bucket> <key|*> rate N            send each response's body at N\n"
    "                                                              bytes per second at most (each\n"
    "                                                              connection serves one at a time)\n"
    "                           <bucket> <key|*> link-rate N       all responses under link-rate rules\n"
    "                                                              share N bytes per second, as over\n"
    "                                                              one link\n"
    "                           <bucket> <key|*> first K           the other rules of this key apply\n"
    "                                                              to the object's first K requests\n"
    "                                                              only (counted per object; with *,\n"
    "                                                              each object counts its own), so a\n"
    "                                                              retry after K faults succeeds\n"
    "  --port N               port on 127.0.0.1 (default 0: any free port)\n"
    "  --port-file FILE       write the port there once listening\n"
    "  --log FILE             request log (default standard error)\n"
    "  --threads N            worker threads, one per open connection (default 64)\n"
    "  --exit-on-stdin-eof    stop when standard input reaches its end\n"
    "\n"
    "Prints \"listening on 127.0.0.1:<port>\" on standard output once ready; stops on SIGINT\n"
    "or SIGTERM.\n";

namespace {

// Nine digits are at most 999,999,999, which fits in a 32-bit int, so the loop cannot overflow.
// Signs and spaces are refused, while leading zeros pass: "0080" is 80. out is written only on
// success, so a refused value leaves the default in place.
bool ParseInt(std::string_view text, int low, int high, int& out) {
  if (text.empty() || text.size() > 9) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return false;
  out = value;
  return true;
}

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it: for "--port" at
    // index 3 it reads index 4, and the loop goes on at 5. The next argument is taken whatever it
    // looks like, so "--keys --rules" names a keys file called "--rules". On failure error is
    // already set, and callers just return nullopt.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--bucket") {
      if (!value(text)) return std::nullopt;
      // Splits at the first '=', so a folder may contain more of them: "a=/x=y" is bucket "a" in
      // folder "/x=y". An empty name or folder is refused.
      const size_t eq = text.find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == text.size()) {
        error = "--bucket wants NAME=FOLDER";
        return std::nullopt;
      }
      // Repeats add up here, whereas for the options that hold a single value the last one given
      // wins.
      options.buckets.push_back({text.substr(0, eq), text.substr(eq + 1)});
    } else if (arg == "--region") {
      if (!value(options.region)) return std::nullopt;
    } else if (arg == "--domain-suffix") {
      if (!value(options.domainSuffix)) return std::nullopt;
    } else if (arg == "--tls-dir") {
      if (!value(options.tlsDir)) return std::nullopt;
    } else if (arg == "--make-certs") {
      options.makeCerts = true;
    } else if (arg == "--keys") {
      if (!value(options.keysFile)) return std::nullopt;
    } else if (arg == "--rules") {
      if (!value(options.rulesFile)) return std::nullopt;
    } else if (arg == "--port") {
      if (!value(text)) return std::nullopt;
      // 0 is allowed and asks for any free port; main reads the real number from the server after
      // Bind.
      if (!ParseInt(text, 0, 65535, options.port)) {
        error = "--port wants 0..65535";
        return std::nullopt;
      }
    } else if (arg == "--port-file") {
      if (!value(options.portFile)) return std::nullopt;
    } else if (arg == "--log") {
      if (!value(options.logFile)) return std::nullopt;
    } else if (arg == "--threads") {
      if (!value(text)) return std::nullopt;
      // At least one, since each open connection needs a worker thread.
      if (!ParseInt(text, 1, 4096, options.threads)) {
        error = "--threads wants 1..4096";
        return std::nullopt;
      }
    } else if (arg == "--exit-on-stdin-eof") {
      options.exitOnStdinEof = true;
    } else {
      // Arguments are compared whole, so "--port=80" ends up here too.
      error = "unknown argument: " + std::string(arg);
      return std::nullopt;
    }
  }
  // An option given with an empty value counts as missing, because only the resulting strings are
  // looked at.
  if (options.buckets.empty() || options.region.empty() || options.tlsDir.empty()) {
    error = "--bucket, --region and --tls-dir are required";
    return std::nullopt;
  }
  // The suffix follows the region in the host name with no separator added: "test-1" and
  // ".storage.example" make "test-1.storage.example". Without the dot the two labels would run
  // together. Testing for empty first also covers an explicit empty value.
  if (options.domainSuffix.empty() || options.domainSuffix[0] != '.') {
    error = "--domain-suffix must begin with '.'";
    return std::nullopt;
  }
  return options;
}

}  // namespace standin
