// The stand-in's command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

struct BucketOption {
  std::string name;
  std::string folder;
};

struct Options {
  std::vector<BucketOption> buckets;
  std::string region;
  std::string domainSuffix = ".storage.example";
  std::string tlsDir;
  bool makeCerts = false;
  std::string keysFile;   // empty: the ZEB_STANDIN_KEYS environment variable
  std::string rulesFile;  // optional
  int port = 0;           // 0: any free port
  std::string portFile;
  std::string logFile;    // empty: standard error
  bool exitOnStdinEof = false;
  int threads = 64;
};

// The usage text printed for --help and after a wrong argument.
extern const char* const kUsage;

// Parses argv; nullopt with a message in error for a wrong command line.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);

}  // namespace standin
