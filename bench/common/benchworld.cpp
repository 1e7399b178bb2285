#include "benchworld.h"

#include <kyrrel/vfs.h>

#include <cstdio>
#include <cstring>

#include "staticconfig.h"
#include "worldgenerator.h"

namespace bench {
namespace {

// The generator writes its packages through the shared library, which traces every file
// it writes to its own output channel: only the library's errors are shown.
void LibraryErrorsOnly(const char* text, void* /*context*/) {
  constexpr const char kTrace[] = "[VFS][TRACE]";
  if (std::strncmp(text, kTrace, sizeof kTrace - 1) != 0) std::fputs(text, stderr);
}

}  // namespace

bool BenchWorld::Start(const std::string& folder, const std::string& program, std::string& error, size_t fileScale) {
  std::optional<demoworld::WorldOptions> options = demoworld::PresetOptions("bench", 1);
  if (!options) {
    error = "no bench preset";
    return false;
  }
  for (size_t* count : {&options->plainFiles, &options->packedFiles, &options->changedPlain, &options->changedPacked,
                        &options->addedPlain, &options->addedPacked, &options->removedPlain, &options->removedPacked}) {
    *count *= fileScale;
  }
  return Start(folder, program, *options, "", error);
}

bool BenchWorld::Start(const std::string& folder, const std::string& program, const demoworld::WorldOptions& options,
                       const std::string& rules, std::string& error) {
  KyrrelSetDebugOutput(LibraryErrorsOnly, nullptr);
  m_world = demoworld::GenerateWorld(options, folder + "/world", error);
  KyrrelSetDebugOutput(nullptr, nullptr);
  if (!m_world) {
    error = "world: " + error;
    return false;
  }
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{m_world->bucketName, m_world->BucketFolder()}};
  config.region = m_world->region;
  config.domainSuffix = m_world->domainSuffix;
  config.tlsDir = folder + "/tls";
  config.keys = demoworld::KeysFileText(*m_world);
  config.logFile = folder + "/standin.log";
  config.rules = rules;
  if (!m_standin.Start(config, error)) {
    error = "stand-in: " + error;
    return false;
  }
  if (!demoworld::WriteStaticConfigPackage(*m_world, program, program + "/QVC", m_standin.ConnectTo(),
                                           m_standin.CaFile(), error)) {
    error = "QVC: " + error;
    return false;
  }
  return true;
}

}  // namespace bench
