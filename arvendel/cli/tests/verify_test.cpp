// arvendel-cli verify and repair run as processes from a demo world's program folder,
// against the storage stand-in on 127.0.0.1: a clean install matches; damage of every
// kind is reported by path; a repair fetches exactly the damaged files' objects and
// leaves a game that matches again.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "child_program.h"
#include "kyrrelsession.h"
#include "wholefile.h"
#include "worldstandin.h"

namespace {

namespace fs = std::filesystem;
using Quovera::test::Lines;
using Quovera::test::PlainAsciiName;
using Quovera::test::WorldStandin;

// The package file of directory in a freshly generated game folder.
std::string FirstPackage(const std::string& directory) {
  return directory + "/" + directory + (directory == "Data" ? "0" : "1") + ".vfs";
}

class VerifyCommandTest : public ::testing::Test {
 protected:
  port::test::ProgramResult Run(const std::string& command, std::vector<std::string> args = {}) {
    port::test::ProgramRun run;
    run.argv = {m_cli, command, "--game", m_world.GameFolder()};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.workingDirectory = m_world.Program().Path();
    return port::test::RunProgram(run);
  }
  const demoworld::World& World() const { return m_world.World(); }

  // Plain files of the installed branch that a repair may replace: ASCII names below a
  // folder, outside the diff filter's reach and the client's own files.
  std::vector<std::string> PlainFiles() const {
    std::vector<std::string> paths;
    for (const demoworld::WorldFile& file : World().a.files) {
      if (file.packedDirectory.empty() && !file.large && file.path.find('/') != std::string::npos &&
          file.path.rfind("Config/user/", 0) != 0 && file.path.rfind("Brolt/", 0) != 0 &&
          file.path != World().gameName && file.path != World().versionXml && PlainAsciiName(file.path)) {
        paths.push_back(file.path);
      }
    }
    return paths;
  }
  // Packed files of the installed branch in directory.
  std::vector<const demoworld::WorldFile*> PackedFiles(const std::string& directory) const {
    std::vector<const demoworld::WorldFile*> files;
    for (const demoworld::WorldFile& file : World().a.files) {
      if (file.packedDirectory == directory && !file.large && PlainAsciiName(file.path)) files.push_back(&file);
    }
    return files;
  }
  // Gives the file at path (in directory's package) other bytes, through the library.
  void ChangePackedFile(const std::string& directory, const std::string& path) {
    ChangeFileInPackage(FirstPackage(directory), path.substr(directory.size() + 1), "changed inside the package");
  }
  // Makes the file at inner (a path inside the package) hold bytes.
  void ChangeFileInPackage(const std::string& relativePackage, const std::string& innerPath, const std::string& bytes) {
    demoworld::KyrrelSession vfs;
    ASSERT_TRUE(vfs);
    const std::string package = m_world.GameFolder() + "/" + relativePackage;
    const uint32_t root = vfs->Mount(package.c_str(), "\\w", nullptr, 0, false);
    ASSERT_NE(root, 0u) << vfs.Failure("mounting " + package);
    const std::string inner = demoworld::MountPath(innerPath);
    const std::string path = innerPath;
    // A file keeps the bytes it was filled with; it is made again to take others (a new
    // one fails the deletion, and its creation tells).
    vfs->DeleteFile(root, inner.c_str());
    ASSERT_TRUE(vfs->CreateFile(root, inner.c_str(), false, 0, 0)) << vfs.Failure("creating " + path);
    ASSERT_TRUE(vfs->FillFile(root, inner.c_str(), bytes.data(), static_cast<uint32_t>(bytes.size())))
        << vfs.Failure("writing " + path);
    ASSERT_TRUE(vfs->Unmount(root)) << vfs.Failure("saving " + package);
  }

  WorldStandin m_world;
  std::string m_cli = m_world.Program().Place(ARVENDEL_CLI_PATH);
};

TEST_F(VerifyCommandTest, ACleanInstallMatchesInTextAndInJson) {
  const port::test::ProgramResult text = Run("verify");
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("outcome: ok\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("problems:"), std::string::npos) << text.out;

  const port::test::ProgramResult json = Run("verify", {"--json"});
  EXPECT_EQ(json.status, 0) << json.out << json.err;
  const std::vector<std::string> lines = Lines(json.out);
  ASSERT_GE(lines.size(), 2u) << json.out;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("{\"stage\":\"verify\",\"files\":" + std::to_string(World().a.files.size()) + ",", 0), 0u)
        << lines[i];
  }
  EXPECT_NE(lines[lines.size() - 2].find("\"checked\":" + std::to_string(World().a.files.size()) + ",\"problems\":0,"),
            std::string::npos)
      << json.out;
  EXPECT_EQ(lines.back().rfind("{\"outcome\":\"ok\",\"exitCode\":0,\"detail\":\"\",\"files\":" +
                                   std::to_string(World().a.files.size()) + ",",
                               0),
            0u)
      << lines.back();
  EXPECT_NE(lines.back().find("\"problems\":[]}"), std::string::npos) << lines.back();
}

TEST_F(VerifyCommandTest, EveryDamageIsReportedByPathAndARepairFetchesExactlyThoseFiles) {
  const std::vector<std::string> plain = PlainFiles();
  const std::vector<std::string> packedDirectories = World().a.PackedDirectories();
  ASSERT_GE(plain.size(), 2u);
  ASSERT_GE(packedDirectories.size(), 2u);
  const std::vector<const demoworld::WorldFile*> changedDirectory = PackedFiles(packedDirectories[0]);
  const std::vector<const demoworld::WorldFile*> damagedDirectory = PackedFiles(packedDirectories[1]);
  ASSERT_FALSE(changedDirectory.empty());
  ASSERT_FALSE(damagedDirectory.empty());

  const std::string changedPlain = plain[0];
  const std::string missingPlain = plain[1];
  const std::string changedPacked = changedDirectory.front()->path;
  const std::string damagedPackage = FirstPackage(packedDirectories[1]);
  std::ofstream(m_world.GameFolder() + "/" + changedPlain, std::ios::binary | std::ios::app) << "tampered";
  fs::remove(m_world.GameFolder() + "/" + missingPlain);
  ChangePackedFile(packedDirectories[0], changedPacked);
  {
    std::fstream package(m_world.GameFolder() + "/" + damagedPackage, std::ios::binary | std::ios::in | std::ios::out);
    package.write(std::string(64, '\x5A').data(), 64);
  }

  const port::test::ProgramResult text = Run("verify");
  EXPECT_EQ(text.status, 1) << text.out << text.err;
  EXPECT_NE(text.out.find("outcome: problems\n"), std::string::npos) << text.out;
  for (const std::string& line : {"  changed " + changedPlain + " (", "  missing " + missingPlain + " (",
                                  "  changed " + changedPacked + " (", "  damaged-package " + damagedPackage + " (",
                                  "  unreadable " + damagedDirectory.front()->path + " ("}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in\n" << text.out;
  }

  const port::test::ProgramResult json = Run("verify", {"--json"});
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  const std::string last = Lines(json.out).back();
  EXPECT_EQ(last.rfind("{\"outcome\":\"problems\",\"exitCode\":1,", 0), 0u) << last;
  for (const std::string& entry : {"{\"kind\":\"changed\",\"path\":\"" + changedPlain + "\",",
                                   "{\"kind\":\"missing\",\"path\":\"" + missingPlain + "\",",
                                   "{\"kind\":\"changed\",\"path\":\"" + changedPacked + "\","}) {
    EXPECT_NE(last.find(entry), std::string::npos) << entry << " in\n" << last;
  }
  // A package the library refuses carries the library's code.
  const size_t damaged = last.find("{\"kind\":\"damaged-package\",\"path\":\"" + damagedPackage + "\",");
  ASSERT_NE(damaged, std::string::npos) << last;
  const std::string damagedEntry = last.substr(damaged, last.find('}', damaged) - damaged);
  EXPECT_EQ(damagedEntry.find("\"libraryCode\":0"), std::string::npos) << damagedEntry;

  const port::test::ProgramResult repair = Run("repair");
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("outcome: repaired\n"), std::string::npos) << repair.out;
  const port::test::ProgramResult after = Run("verify");
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  // The damaged package was moved aside, not deleted; beside it the game is branch A's.
  EXPECT_TRUE(fs::remove(m_world.GameFolder() + "/" + damagedPackage + ".damaged"));
  EXPECT_EQ(m_world.DifferencesFromInstalledA(), std::vector<demoworld::Difference>{})
      << Quovera::test::Describe(m_world.DifferencesFromInstalledA());

  // Only the damaged files' objects were requested: the two plain files, the changed
  // packed file and every file of the damaged package's directory (and the version
  // files, which every switch fetches).
  std::set<std::string> wanted = {changedPlain, missingPlain, changedPacked};
  wanted.insert(World().a.settings.versionFiles.begin(), World().a.settings.versionFiles.end());
  for (const demoworld::WorldFile& file : World().a.files) {
    if (file.packedDirectory == packedDirectories[1]) wanted.insert(file.path);
  }
  m_world.Stop();
  for (const demoworld::WorldFile& file : World().a.files) {
    if (!PlainAsciiName(file.path)) continue;
    const size_t requests = m_world.RequestCount(WorldStandin::ObjectKey(World().a, file.path));
    if (wanted.count(file.path) != 0) {
      EXPECT_EQ(requests, 1u) << file.path;
    } else {
      EXPECT_EQ(requests, 0u) << file.path;
    }
  }
}

TEST_F(VerifyCommandTest, FilesTheFilterKeepsOutDifferWithoutAProblemAndStayAsThePlayerHasThem) {
  const std::string settings = "Config/user/settings.ini";  // below the filter's "Config/user/"
  ASSERT_NE(World().a.Find(settings), nullptr);
  std::ofstream(m_world.GameFolder() + "/" + settings, std::ios::binary | std::ios::app) << "the player's";
  const std::string changed = Quovera::test::ReadWholeFile(m_world.GameFolder() + "/" + settings);

  const port::test::ProgramResult text = Run("verify");
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("outcome: ok\n"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("problems:"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("filtered (the branch's filter keeps them out of switches; no problem):\n  changed " +
                          settings + " ("),
            std::string::npos)
      << text.out;
  const port::test::ProgramResult json = Run("verify", {"--json"});
  EXPECT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_NE(Lines(json.out).back().find("\"filtered\":[{\"kind\":\"changed\",\"path\":\"" + settings + "\","),
            std::string::npos)
      << json.out;

  const port::test::ProgramResult repair = Run("repair");
  EXPECT_EQ(repair.status, 0) << repair.out << repair.err;
  EXPECT_EQ(Quovera::test::ReadWholeFile(m_world.GameFolder() + "/" + settings), changed);
  EXPECT_EQ(Run("verify").status, 0);
}

TEST_F(VerifyCommandTest, ARepairThatLeavesAFileWrongFailsAndNamesIt) {
  // Two packages of a directory hold the same file; the copy in the larger one is wrong.
  // The repaired file goes into the smaller package: the wrong copy stays.
  const std::string directory = World().a.PackedDirectories().front();
  const std::vector<const demoworld::WorldFile*> files = PackedFiles(directory);
  ASSERT_FALSE(files.empty());
  const std::string path = files.front()->path;
  const std::string larger = directory + "/" + directory + "9.vfs";
  fs::copy_file(m_world.GameFolder() + "/" + FirstPackage(directory), m_world.GameFolder() + "/" + larger);
  ChangeFileInPackage(larger, path.substr(directory.size() + 1), "changed inside the package");
  ChangeFileInPackage(larger, "padding.bin", std::string(256 * 1024, 'p'));
  const port::test::ProgramResult before = Run("verify");
  ASSERT_EQ(before.status, 1) << before.out << before.err;
  ASSERT_NE(before.out.find("  changed " + path + " ("), std::string::npos) << before.out;

  const port::test::ProgramResult repair = Run("repair");
  EXPECT_EQ(repair.status, 1) << repair.out << repair.err;
  EXPECT_NE(repair.out.find("outcome: failed\n"), std::string::npos) << repair.out;
  EXPECT_NE(repair.out.find("[VersionSwitcher::Repair] Still changed after the repair: " + path + " ("),
            std::string::npos)
      << repair.out;
  EXPECT_EQ(Run("verify").status, 1);
}

}  // namespace
