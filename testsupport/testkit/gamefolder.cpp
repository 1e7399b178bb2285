/*
 * Builds a game folder on disk from a GameSpec, with each file going through one helper that
 * creates missing parent folders first. Version and DirServerXml prepare values a caller can put
 * into the spec beforehand.
 */
#include "gamefolder.h"

#include <filesystem>
#include <fstream>

#include "pe_builder.h"

namespace Quovera::test {
namespace {

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

port::VersionPair Version(uint16_t major, uint16_t minor, uint16_t build, uint16_t revision) {
  return {static_cast<uint32_t>(major) << 16 | minor, static_cast<uint32_t>(build) << 16 | revision};
}

std::string DirServerXml(const std::vector<std::string>& hosts) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server>\n  <DirServer>\n";
  for (const std::string& host : hosts) {
    xml += host.empty() ? "    <Item name=\"none\"/>\n" : "    <Item host=\"" + host + "\" port=\"8000\"/>\n";
  }
  return xml + "  </DirServer>\n</Server>\n";
}

void MakeGameFolder(const std::string& folder, const GameSpec& spec) {
  port::test::PeOptions options;
  options.pe32Plus = spec.pe32Plus;
  options.product = spec.product;
  const std::vector<uint8_t> exe = port::test::BuildPe(options);
  WriteFile(std::filesystem::path(folder) / spec.gameName, spec.executable.value_or(std::string(exe.begin(), exe.end())));
  WriteFile(std::filesystem::path(folder) / spec.versionXml, "<Version/>\n");
  if (spec.dirServerXml) WriteFile(std::filesystem::path(folder) / "Brolt/config/dirserver.xml", *spec.dirServerXml);
}

}  // namespace Quovera::test
