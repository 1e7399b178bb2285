#include "worldstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expectedgame.h"
#include "staticconfig.h"
#include "worldgenerator.h"

namespace Quovera::test {

// A file that cannot be opened reads as an empty string, just like an empty file, so a caller
// cannot tell the two apart.
std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

WorldStandin::WorldStandin(demoworld::WorldOptions options, const std::string& rules)
    : m_temp("switch-world"), m_program("switch-program") {
  std::string error;
  std::optional<demoworld::World> world = demoworld::GenerateWorld(options, m_temp.Path() + "/world", error);
  // The fatal ASSERT macros return from the function and so cannot be used in a constructor; this
  // records the failure and the next line leaves before anything is started.
  EXPECT_TRUE(world.has_value()) << error;
  if (!world) return;
  m_world = std::move(*world);
  Start(rules);
}

WorldStandin::~WorldStandin() { m_standin.Stop(); }

void WorldStandin::Start(const std::string& rules) {
  standin::StandinConfig config;
  config.binary = STORAGE_STANDIN_PATH;
  config.buckets = {{m_world.bucketName, m_world.BucketFolder()}};
  config.region = m_world.region;
  config.domainSuffix = m_world.domainSuffix;
  config.tlsDir = m_temp.Path() + "/tls";
  config.keys = demoworld::KeysFileText(m_world);
  std::istringstream lines(rules);
  for (std::string line; std::getline(lines, line);) {
    // Callers write rules without the bucket: "k status 500" gets the bucket name and a blank in
    // front. Blank lines are dropped, so an empty string means no rules.
    if (!line.empty()) config.rules += m_world.bucketName + " " + line + "\n";
  }
  config.logFile = m_temp.Path() + "/standin.log";
  std::string error;
  ASSERT_TRUE(m_standin.Start(config, error)) << error;
  ASSERT_TRUE(demoworld::WriteStaticConfigPackage(m_world, m_program.Path(), m_program.Path() + "/QVC",
                                                  m_standin.ConnectTo(), m_standin.CaFile(), error))
      << error;
}

void WorldStandin::Restart(const std::string& rules) {
  m_standin.Stop();
  // Removing the old log makes RequestCount() count from this start only; the process is stopped
  // first because it writes there.
  std::filesystem::remove(m_temp.Path() + "/standin.log");
  Start(rules);
}

void WorldStandin::Stop() { m_standin.Stop(); }

size_t WorldStandin::RequestCount(const std::string& key) const {
  std::istringstream lines(ReadWholeFile(m_temp.Path() + "/standin.log"));
  size_t count = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    for (std::string word; words >> word;) {
      // The key must equal a whole word of the line, so a longer key that contains it does not
      // count, and a key with a blank never matches. The break counts a line once even if it names
      // the key twice.
      if (word == key) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string WorldStandin::ObjectKey(const demoworld::WorldBranch& branch, const std::string& path) {
  // No separator is added between the two parts, so cutting settings.path.size() characters off a
  // key gives the path back.
  return branch.settings.path + path;
}

// Replaces or adds the object in the bucket folder only. The world's own records stay as
// generated, so the expected states know nothing of the change.
void WorldStandin::PutObject(const std::string& key, const std::string& bytes) const {
  const std::filesystem::path path = BucketFile(key);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<demoworld::Difference> WorldStandin::DifferencesFromSwitched() const {
  return demoworld::CheckGame(GameFolder(), demoworld::SwitchedState(m_world, m_world.a, m_world.b));
}

std::vector<demoworld::Difference> WorldStandin::DifferencesFromInstalledA() const {
  return demoworld::CheckGame(GameFolder(), demoworld::InstalledState(m_world, m_world.a));
}

std::string Describe(const std::vector<demoworld::Difference>& differences) {
  std::string text;
  for (const demoworld::Difference& difference : differences) text += demoworld::Describe(difference) + "\n";
  return text;
}

bool PlainAsciiName(const std::string& path) {
  // Accepts the bytes 0x21 to 0x7E, which leaves out the blanks at which RequestCount() splits a
  // log line. An empty name passes.
  return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
}

std::string ChangedPlainFile(const demoworld::World& world) {
  for (const demoworld::WorldFile& file : world.b.files) {
    const demoworld::WorldFile* installed = world.a.Find(file.path);
    // The file must be in both branches with different digests, outside any package, not large,
    // inside a folder and not under Config/user/.
    if (file.packedDirectory.empty() && !file.large && installed != nullptr && installed->md5 != file.md5 &&
        file.path.find('/') != std::string::npos && file.path.rfind("Config/user/", 0) != 0 &&
        PlainAsciiName(file.path)) {
      return file.path;
    }
  }
  // This failure does not end the test, which goes on with an empty path.
  ADD_FAILURE() << "the world has no changed plain file";
  return {};
}

std::string DelayEveryObject(const demoworld::World& world) {
  std::string rules;
  for (const demoworld::WorldFile& file : world.b.files) {
    if (PlainAsciiName(file.path)) rules += WorldStandin::ObjectKey(world.b, file.path) + " delay 20000\n";
  }
  return rules;
}

}  // namespace Quovera::test
