#include "benchworld.h"

#include "staticconfig.h"
#include "worldgenerator.h"

namespace bench {

bool BenchWorld::Start(const std::string& folder, const std::string& program, std::string& error) {
  std::optional<demoworld::WorldOptions> options = demoworld::PresetOptions("bench", 1);
  if (!options) {
    error = "no bench preset";
    return false;
  }
  return Start(folder, program, *options, "", error);
}

bool BenchWorld::Start(const std::string& folder, const std::string& program, const demoworld::WorldOptions& options,
                       const std::string& rules, std::string& error) {
  m_world = demoworld::GenerateWorld(options, folder + "/world", error);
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
