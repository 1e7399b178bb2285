// Files put into the game folder in one step each: read-only files and links replaced,
// never written through; a failure leaves the target as it was.
#include "gamefolderinstaller.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "port/file.h"
#include "tempfolder.h"
#include "wholefile.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& path) { return test::ReadWholeFile(path.string()); }

void Write(const fs::path& path, const std::string& bytes) { test::WriteWholeFile(path.string(), bytes); }

class GameFolderInstallerTest : public ::testing::Test {
 protected:
  // The table of file calls is shared by the whole process, so a replaced rename would otherwise
  // stay in force for the tests that follow.
  void TearDown() override { port::CurrentFileCalls() = port::DefaultFileCalls(); }

  // Must stay the first member: the two paths below are built from it, and members are initialized
  // in the order of their declaration.
  standin::TempFolder m_root{"installer"};
  fs::path m_source = m_root.Path() + "/source";
  fs::path m_game = m_root.Path() + "/game";
};

TEST_F(GameFolderInstallerTest, ReplacesReadOnlyFilesAndLinksAndMakesMissingFolders) {
  Write(m_source / "a.txt", "new a");
  Write(m_source / "link.txt", "new link");
  Write(m_source / "deep/er/c.txt", "new c");
  Write(m_game / "a.txt", "old a");
  // The old file loses its write permission, so opening it for writing would fail for an ordinary
  // user; the install has to replace it instead.
  fs::permissions(m_game / "a.txt", fs::perms::owner_read);
  Write(m_root.Path() + "/outside.txt", "outside");
  // The link points outside the game folder. Writing through it would change "outside.txt", which
  // is compared further down.
  fs::create_symlink(m_root.Path() + "/outside.txt", m_game / "link.txt");

  std::error_code error;
  InstallTree(m_source.string(), m_game.string(), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(Read(m_game / "a.txt"), "new a");
  EXPECT_FALSE(fs::is_symlink(m_game / "link.txt"));
  EXPECT_EQ(Read(m_game / "link.txt"), "new link");
  EXPECT_EQ(Read(m_root.Path() + "/outside.txt"), "outside");
  EXPECT_EQ(Read(m_game / "deep/er/c.txt"), "new c");
}

TEST_F(GameFolderInstallerTest, StopsAtTheFirstFailureLeavingItsTargetAsItWas) {
  for (const char* name : {"1.txt", "2.txt", "3.txt"}) {
    Write(m_source / name, std::string("new ") + name);
    Write(m_game / name, std::string("old ") + name);
  }
  // Static because the lambda below captures nothing and can still reach it. It is set to 0 again
  // on the next line, as a static keeps its value when the test is repeated in one process.
  static int renames = 0;
  renames = 0;
  port::CurrentFileCalls().rename = [](const char* from, const char* to) {
    // Only the second rename fails. With one rename per file in name order, "1.txt" is installed,
    // "2.txt" keeps its old content and "3.txt" is never reached.
    if (++renames == 2) {
      errno = EACCES;
      return false;
    }
    return port::DefaultFileCalls().rename(from, to);
  };
  std::error_code error;
  InstallTree(m_source.string(), m_game.string(), error);
  EXPECT_EQ(error, std::errc::permission_denied);
  EXPECT_EQ(Read(m_game / "1.txt"), "new 1.txt");
  EXPECT_EQ(Read(m_game / "2.txt"), "old 2.txt");
  EXPECT_EQ(Read(m_game / "3.txt"), "old 3.txt");

  Write(m_source / "x.txt", "x");
  fs::create_directories(m_game / "x.txt");
  // The real calls are back before the next install, so its error comes from the folder standing
  // where the file should go.
  port::CurrentFileCalls() = port::DefaultFileCalls();
  InstallFile((m_source / "x.txt").string(), (m_game / "x.txt").string(), error);
  EXPECT_EQ(error, std::errc::is_a_directory);
  EXPECT_TRUE(fs::is_directory(m_game / "x.txt"));
}

// Held-back files stay in the source for a later install; a stop ends the install
// between two files.
TEST_F(GameFolderInstallerTest, HeldBackFilesWaitAndAStopEndsTheInstallBetweenFiles) {
  for (const char* name : {"1.txt", "2.txt", "3.txt", "ver/Version.xml"}) Write(m_source / name, name);
  int asked = 0;
  TreeInstallOptions options;
  // Answers yes twice and no the third time. The question comes before each file, so two files are
  // installed, and asked ends at 3.
  options.keepGoing = [&] { return ++asked <= 2; };
  options.holdBack = {"ver/Version.xml"};
  std::error_code error;
  InstallTree(m_source.string(), m_game.string(), error, options);
  EXPECT_EQ(error, std::errc::operation_canceled);
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(Read(m_game / "2.txt"), "2.txt");
  EXPECT_FALSE(fs::exists(m_game / "3.txt"));
  EXPECT_FALSE(fs::exists(m_game / "ver/Version.xml"));

  // Without this function nothing ends the install early, so "3.txt" now arrives while the version
  // file is still held back.
  options.keepGoing = {};
  InstallTree(m_source.string(), m_game.string(), error, options);
  EXPECT_FALSE(error);
  EXPECT_EQ(Read(m_game / "3.txt"), "3.txt");
  EXPECT_FALSE(fs::exists(m_game / "ver/Version.xml"));
  EXPECT_TRUE(fs::exists(m_source / "ver/Version.xml"));

  // The default options hold nothing back, so the file left in the source is installed at last.
  InstallTree(m_source.string(), m_game.string(), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(Read(m_game / "ver/Version.xml"), "ver/Version.xml");
}

}  // namespace
}  // namespace Quovera
