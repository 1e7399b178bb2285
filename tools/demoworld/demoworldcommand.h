// The command line of arvendel-demoworld.
#pragma once

#include <optional>
#include <string>

#include "worldoptions.h"

namespace demoworld {

struct DemoWorldCommand {
  enum class Action { kGenerate, kStaticConfig, kCheck } action = Action::kGenerate;
  // generate
  WorldOptions options;
  std::string out;  // generate: the world's folder; static-config: the YAML file to write
  bool replace = false;  // remove an earlier world in out first
  // static-config and check
  std::string world;
  std::string connectTo;
  std::string caFile;
  std::string qvc;        // static-config: the package "QVC" to write
  bool log = false;       // static-config: the engine's log into "Log" beside the package
  std::string game;
  std::string branch;
  std::string switchedFrom;  // check: expect what a switch from this branch leaves
};

extern const char* const kDemoWorldUsage;

// Parses argv (without --help); nullopt with a message in error for a wrong command line.
std::optional<DemoWorldCommand> ParseDemoWorldCommand(int argc, char** argv, std::string& error);

}  // namespace demoworld
