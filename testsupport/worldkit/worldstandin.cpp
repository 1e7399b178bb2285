#include "worldstandin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "expectedgame.h"
#include "quoveralib/resumestore.h"
#include "staticconfig.h"
#include "worldgenerator.h"

namespace Quovera::test {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final line end adds no empty line: "a\nb\n" gives "a" and "b". A carriage return would stay
  // in its line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

WorldStandin::WorldStandin(demoworld::WorldOptions options, const std::string& rules)
    : m_temp("switch-world"), m_program("switch-program") {
  std::string error;
  std::optional<demoworld::World> world = demoworld::GenerateWorld(options, m_temp.Path() + "/world", error);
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
    // With a bucket named b, "/x delay 50" becomes "b /x delay 50"; empty lines are dropped.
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
      // A whole word has to match, so a key with a blank in it is not found; the break counts a
      // line once even if it repeats the key.
      if (word == key) {
        ++count;
        break;
      }
    }
  }
  return count;
}

std::string WorldStandin::ObjectKey(const demoworld::WorldBranch& branch, const std::string& path) {
  return branch.settings.path + path;
}

void WorldStandin::PutObject(const std::string& key, const std::string& bytes) const {
  WriteWholeFile(BucketFile(key), bytes);
}

std::vector<demoworld::Difference> WorldStandin::DifferencesFromSwitched() const {
  return demoworld::CheckGame(GameFolder(), demoworld::SwitchedState(m_world, m_world.a, m_world.b));
}

std::vector<demoworld::Difference> WorldStandin::DifferencesFromInstalledA() const {
  demoworld::ExpectedGame expected = demoworld::InstalledState(m_world, m_world.a);
  // What a switch that did not install keeps for the next one is no part of the game.
  for (const std::string& digest : KeptDownloads(GameFolder())) expected.ignored.insert(".tmpswitch/resume/" + digest);
  return demoworld::CheckGame(GameFolder(), expected);
}

std::string LeftBesidesKeptDownloads(const std::string& gameFolder) {
  namespace fs = std::filesystem;
  const fs::path root = gameFolder + "/.tmpswitch";
  std::string left;
  std::error_code error;
  // A missing working folder sets error and ends the loop at once, which gives an empty result.
  // Directory links are listed but not entered.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const fs::path relative = it->path().lexically_relative(root);
    // is_directory and is_regular_file follow links, so a link is ruled out separately and
    // reported as left over.
    const bool resumeFolder = relative == "resume" && it->is_directory() && !it->is_symlink();
    const bool kept = relative.parent_path() == "resume" && it->is_regular_file() && !it->is_symlink() &&
                      ResumeStore::IsKeptName(relative.filename().string());
    // (The marker of an interrupted install is looked at by the tests that make one.)
    const bool marker = relative == "installing" && it->is_regular_file() && !it->is_symlink();
    if (!resumeFolder && !kept && !marker) left += relative.string() + "\n";
  }
  return left;
}

std::vector<std::string> KeptDownloads(const std::string& gameFolder) {
  std::vector<std::string> digests;
  std::error_code error;
  for (std::filesystem::directory_iterator it(gameFolder + "/.tmpswitch/resume", error), end; !error && it != end;
       it.increment(error)) {
    if (ResumeStore::IsKeptName(it->path().filename().string())) digests.push_back(it->path().filename());
  }
  // Directory order is unspecified; sorting lets tests compare two lists.
  std::sort(digests.begin(), digests.end());
  return digests;
}

std::string Describe(const std::vector<demoworld::Difference>& differences) {
  std::string text;
  for (const demoworld::Difference& difference : differences) text += demoworld::Describe(difference) + "\n";
  return text;
}

bool PlainAsciiName(const std::string& path) {
  // Bytes from 0x80 up are negative where char is signed and fail the first test; the cast makes
  // the second one reject them elsewhere.
  return std::all_of(path.begin(), path.end(), [](char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x7F; });
}

std::string ChangedPlainFile(const demoworld::World& world) {
  for (const demoworld::WorldFile& file : world.b.files) {
    const demoworld::WorldFile* installed = world.a.Find(file.path);
    // The file must be in both branches with different digests. rfind from position 0 is a prefix
    // test, so names below Config/user/ are passed over.
    if (file.packedDirectory.empty() && !file.large && installed != nullptr && installed->md5 != file.md5 &&
        file.path.find('/') != std::string::npos && file.path.rfind("Config/user/", 0) != 0 &&
        PlainAsciiName(file.path)) {
      return file.path;
    }
  }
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

std::string DelayEveryOtherObject(const demoworld::World& world, int delayMs) {
  const std::vector<std::string>& versionFiles = world.b.settings.versionFiles;
  std::string rules;
  size_t index = 0;
  for (const demoworld::WorldFile& file : world.b.files) {
    const bool versionFile = std::find(versionFiles.begin(), versionFiles.end(), file.path) != versionFiles.end();
    // The short circuit keeps version files from advancing index. For a, b, version.xml, c, d with
    // version.xml as a version file, the indexes are 0, 1, none, 2, 3, so b, version.xml and d are
    // delayed. A name that is not plain ASCII still uses up an index but gets no rule.
    const bool delayed = versionFile || index++ % 2 == 1;
    if (delayed && PlainAsciiName(file.path)) {
      rules += WorldStandin::ObjectKey(world.b, file.path) + " delay " + std::to_string(delayMs) + "\n";
    }
  }
  return rules;
}

std::vector<std::string> ObjectKeysOfDigest(const demoworld::World& world, const std::string& digest) {
  std::vector<std::string> keys;
  for (const demoworld::WorldFile& file : world.b.files) {
    if (file.md5 == digest) keys.push_back(WorldStandin::ObjectKey(world.b, file.path));
  }
  return keys;
}

}  // namespace Quovera::test
