// example_game_exe FILE MAJOR.MINOR.BUILD.REVISION: writes a small Windows executable
// whose version resource carries that product version, standing in for the game's
// executable in the example trees (the version is what tells a game's branch).
#include <cstdio>
#include <fstream>
#include <string>

#include "pe_builder.h"

namespace {

bool ParseVersion(const std::string& text, port::VersionPair& version) {
  unsigned parts[4] = {};
  char end = '\0';
  if (std::sscanf(text.c_str(), "%u.%u.%u.%u%c", &parts[0], &parts[1], &parts[2], &parts[3], &end) != 4) return false;
  for (unsigned part : parts) {
    if (part > 0xFFFF) return false;
  }
  version.ms = (parts[0] << 16) | parts[1];
  version.ls = (parts[2] << 16) | parts[3];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  port::test::PeOptions options;
  if (argc != 3 || !ParseVersion(argv[2], options.product)) {
    std::fprintf(stderr, "usage: example_game_exe FILE MAJOR.MINOR.BUILD.REVISION\n");
    return 2;
  }
  options.file = options.product;
  const std::vector<uint8_t> image = port::test::BuildPe(options);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "example_game_exe: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
