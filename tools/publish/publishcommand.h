// The command line of arvendel-publish.
#pragma once

#include <optional>
#include <string>

#include "branchsettings.h"

namespace publish {

struct PublishCommand {
  std::string tree;
  std::string bucket;
  std::string branchFile;   // optional YAML input (see branchinput.h)
  std::string filterFrom;   // optional file of filter patterns
  BranchSettings settings;  // from the options; merged with the branch file by ResolveCommand
  BranchRegistration registration;
  std::string gameName;     // the game's executable in the tree, to check detection
  std::string digestCache;  // the digest cache file; empty: the default place
  bool noDigestCache = false;
  bool json = false;
};

// The usage text printed for --help and after a wrong command line.
extern const char* const kPublishUsage;

// Parses argv (without --help, which the caller handles); nullopt with a message in
// error for a wrong command line. Reads no file.
std::optional<PublishCommand> ParsePublishCommand(int argc, char** argv, std::string& error);

// Reads the branch file and the filter-pattern file, puts the options given on the
// command line over the branch file's values (lists given on both are joined) and fills
// the registration's defaults. False with a message in error.
bool ResolveCommand(PublishCommand& command, std::string& error);

}  // namespace publish
