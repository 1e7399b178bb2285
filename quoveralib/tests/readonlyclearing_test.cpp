// The read-only state a switch clears: only on what it replaces and the folders on the
// way there, never through a link.
#include "readonlyclearing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "port/process.h"
#include "tempfolder.h"
#include "wholefile.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

// symlink_status looks at the entry itself and does not follow a link. Only the owner's write bit
// counts.
bool Writable(const fs::path& path) {
  return (fs::symlink_status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

void ReadOnly(const fs::path& path) { fs::permissions(path, fs::perms::owner_write, fs::perm_options::remove); }

TEST(ReadOnlyClearingTest, OnlyTheTargetsAndTheirFoldersChange) {
  standin::TempFolder root("readonly");
  const fs::path game = root.Path() + "/game";
  for (const char* file : {"Bin/a.dll", "Bin/mine.txt", "Config/user/keys.ini", "files.md5"}) {
    test::WriteWholeFile((game / file).string(), "bytes");
  }
  test::WriteWholeFile(root.Path() + "/outside.txt", "outside");
  fs::create_symlink(root.Path() + "/outside.txt", game / "link.txt");
  fs::create_directory(root.Path() + "/elsewhere");
  test::WriteWholeFile(root.Path() + "/elsewhere/x.txt", "outside");
  fs::create_directory_symlink(root.Path() + "/elsewhere", game / "Linked");
  // Write bits go only once the tree is complete, because a folder without one normally takes no
  // new entries.
  for (const char* entry : {"Bin/a.dll", "Bin/mine.txt", "Config/user/keys.ini", "files.md5"}) ReadOnly(game / entry);
  ReadOnly(root.Path() + "/outside.txt");
  ReadOnly(root.Path() + "/elsewhere/x.txt");
  ReadOnly(game / "Bin");
  // Read-only, but on the way to none of the targets below, so it has to stay that way.
  ReadOnly(game / "Config/user");

  size_t changed = 0;
  // Two targets are read-only files, one of them in a read-only folder. link.txt is a link,
  // Linked/x.txt lies behind one, and New/n.txt does not exist yet; these three change nothing and
  // are no error.
  EXPECT_EQ(ClearReadOnlyOfTargets(game.string(), {"Bin/a.dll", "files.md5", "link.txt", "Linked/x.txt", "New/n.txt"},
                                   changed),
            port::kClearReadOnlyDone);
  EXPECT_EQ(changed, 3u);  // Bin, Bin/a.dll, files.md5
  EXPECT_TRUE(Writable(game / "Bin"));
  EXPECT_TRUE(Writable(game / "Bin/a.dll"));
  EXPECT_TRUE(Writable(game / "files.md5"));
  // A player's own read-only files, and whatever a link leads to, stay as they were.
  EXPECT_FALSE(Writable(game / "Bin/mine.txt"));
  EXPECT_FALSE(Writable(game / "Config/user"));
  EXPECT_FALSE(Writable(game / "Config/user/keys.ini"));
  // Reached only through link.txt, so a change here would mean that the link was followed; x.txt
  // below checks the same for a linked folder.
  EXPECT_FALSE(Writable(root.Path() + "/outside.txt"));
  EXPECT_FALSE(Writable(root.Path() + "/elsewhere/x.txt"));

  // A missing root folder has its own result, unlike a missing target, which still counts as done.
  EXPECT_EQ(ClearReadOnlyOfTargets(root.Path() + "/missing", {"a.txt"}, changed), port::kClearReadOnlyPathNotFound);
}

}  // namespace
}  // namespace Quovera
