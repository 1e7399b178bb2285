// Game folders for detection tests: the game's executable (a small Windows executable
// with a product version), its version file and, on request, the launcher's
// directory-server file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "port/pe_version.h"

namespace Quovera::test {

struct GameSpec {
  std::string gameName = "Game.exe";      // relative to the folder, '/' separated
  std::string versionXml = "version.xml";
  port::VersionPair product{0x00030001, 0x00020007};  // 3.1.2.7
  bool pe32Plus = false;
  std::optional<std::string> dirServerXml;  // bytes of Brolt/config/dirserver.xml
  std::optional<std::string> executable;    // the executable's bytes instead of a built one
};

// A product version from its four numbers.
port::VersionPair Version(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision);

// A directory-server file whose DirServer element has one child per host (an empty
// host: a child without the host attribute).
std::string DirServerXml(const std::vector<std::string>& hosts);

// Writes the game's files into folder (created with its parents when missing).
void MakeGameFolder(const std::string& folder, const GameSpec& spec);

}  // namespace Quovera::test
