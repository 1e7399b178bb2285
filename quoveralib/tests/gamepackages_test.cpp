// Which game package receives new files; full packages are sparse files here.
#include "gamepackages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tempfolder.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  uint64_t size;  // of a file; a name ending in "/" is a folder
};

// When every package is full, the expected number is the directory's first number (0 for Data, 1
// for the others) plus its count of entries of any kind: three entries in Data give Data3, one in
// X gives X2. A taken name moves the number on by one, so a lone full X2.vfs leads to X3.vfs, and
// a folder named Data2.vfs both counts as an entry and blocks its name.
TEST(GamePackagesTest, TheSmallestPackageUntilItIsFullThenTheNextFreeName) {
  const uint64_t full = kFullPackageSize;
  const struct {
    const char* what;
    std::string directory;
    std::vector<Entry> entries;
    std::string expected;
  } cases[] = {
      {"Data without packages", "Data", {}, "Data0.vfs"},
      {"another directory without packages", "Maps", {{"readme.txt", 3}}, "Maps1.vfs"},
      {"Data full, three entries", "Data", {{"Data0.vfs", full}, {"a.txt", 1}, {"sub/", 0}}, "Data3.vfs"},
      {"X full, nothing else", "X", {{"X1.vfs", full}}, "X2.vfs"},
      {"the only full package has the computed name", "X", {{"X2.vfs", full}}, "X3.vfs"},
      {"the computed name is taken by a folder", "Data", {{"Data0.vfs", full}, {"Data2.vfs/", 0}}, "Data3.vfs"},
      {"the smaller of two", "Maps", {{"Maps1.vfs", 200000000}, {"Maps2.vfs", 5000000}}, "Maps2.vfs"},
      {"equal sizes: the first by name", "Maps", {{"Maps2.vfs", 10}, {"Maps1.vfs", 10}}, "Maps1.vfs"},
      {"only exactly .vfs counts", "Maps", {{"Maps1.VFS", 1}, {"Maps1.vfs.bak", 1}, {"Maps7.vfs", 9}}, "Maps7.vfs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standin::TempFolder game("gamepackages");
    const fs::path folder = game.Path() + "/" + c.directory;
    // The folder is made only for cases with entries, so the first case starts without one and the
    // check after the call shows that the call created it.
    for (const Entry& entry : c.entries) {
      fs::create_directories(folder);
      if (entry.name.back() == '/') {
        fs::create_directories(folder / entry.name);
      } else {
        // resize_file needs an existing file, so an empty one is made and closed first.
        std::ofstream(folder / entry.name).close();
        fs::resize_file(folder / entry.name, entry.size);
      }
    }
    EXPECT_EQ(TargetPackage(game.Path(), c.directory), (folder / c.expected).string());
    EXPECT_TRUE(fs::is_directory(folder));
  }
}

TEST(GamePackagesTest, AFolderThatCannotBeMadeIsAFileSystemError) {
  standin::TempFolder game("gamepackages");
  // A plain file holds the folder's path, so no directory can be created there.
  std::ofstream(game.Path() + "/Data").close();
  EXPECT_THROW(TargetPackage(game.Path(), "Data"), fs::filesystem_error);
}

}  // namespace
}  // namespace Quovera
