/*
 * Builds the contents of the non-random files in memory and returns them as strings; nothing here
 * touches the disk. The executable comes from the PE builder of the tests, while the XML files and
 * the script are joined from literals.
 */
#include "fixedfiles.h"

#include "pe_builder.h"

namespace demoworld {

std::string GameExecutable(const std::array<uint16_t, 4>& productVersion) {
  port::test::PeOptions options;
  options.pe32Plus = true;
  options.multipleSections = true;
  options.product = {static_cast<uint32_t>(productVersion[0]) << 16 | productVersion[1],
                     static_cast<uint32_t>(productVersion[2]) << 16 | productVersion[3]};
  options.file = options.product;
  const std::vector<uint8_t> image = port::test::BuildPe(options);
  return std::string(image.begin(), image.end());
}

std::string VersionFile(const WorldBranch& branch) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
         "<Version>\r\n"
         "\t<Product>" +
         branch.VersionText() +
         "</Product>\r\n"
         "\t<Branch>" +
         branch.id +
         "</Branch>\r\n"
         "</Version>\r\n";
}

std::string DirServerFile(const std::vector<std::string>& hosts) {
  std::string text =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
      "<Server>\r\n"
      "\t<Patch url=\"https://patch.vortana.example/\"/>\r\n"
      "\t<DirServer>\r\n"
      "\t\t<Backup name=\"备用线路\" port=\"7000\"/>\r\n";
  const char* const names[] = {"电信一区", "网通一区", "教育网"};
  // The names repeat after three, so a fourth host is named like the first. Without hosts, the
  // Backup entry stands alone.
  for (size_t i = 0; i < hosts.size(); ++i) {
    text += "\t\t<Node name=\"" + std::string(names[i % 3]) + "\" host=\"" + hosts[i] + "\" port=\"7000\"/>\r\n";
  }
  return text + "\t</DirServer>\r\n</Server>\r\n";
}

std::string LauncherScript() {
  // The log path is built from $0, so the record lands beside the script whatever the working
  // directory is. Its name has to agree with kLauncherRecord.
  return "#!/bin/sh\n"
         "# Stand-in for the game's launcher: each start appends a line to launcher-started.log\n"
         "# next to this script, so tests can tell that it ran.\n"
         "printf 'started %s\\n' \"$(date -u +%Y-%m-%dT%H:%M:%SZ)\" >> \"$(dirname \"$0\")/launcher-started.log\"\n";
}

}  // namespace demoworld
