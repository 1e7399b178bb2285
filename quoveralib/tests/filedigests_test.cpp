// Digests of many files at once: the same as one file at a time, whatever mix of sizes
// the batches and lanes get, and nothing for what is not a regular file.
#include "filedigests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "quoveralib/pathrules.h"
#include "storageclient/digest.h"
#include "tempfolder.h"
#include "wholefile.h"

namespace Quovera {
namespace {

namespace fs = std::filesystem;

TEST(FileDigestsTest, MatchOneFileAtATimeForEveryMixOfSizes) {
  standin::TempFolder root("filedigests");
  std::mt19937 random(3);
  // Lengths around the padding boundaries, around the batched limit, and hundreds of
  // small files so that several tasks fill several batches.
  std::vector<size_t> sizes = {0, 1, 55, 56, 63, 64, 65, 4096, 65537, (1 << 20) - 1, 1 << 20, (3 << 20) + 5};
  for (int i = 0; i < 400; ++i) sizes.push_back(random() % 70000);
  std::vector<std::string> paths;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    paths.push_back(root.Path() + "/f" + std::to_string(i));
    test::WriteWholeFile(paths.back(), bytes);
  }
  const std::vector<std::string> digests = FileDigests(paths);
  ASSERT_EQ(digests.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(digests[i], FoldAsciiCase(Nimbra::HttpClient::Md5OfFile(paths[i]))) << sizes[i];
    EXPECT_EQ(digests[i].size(), 32u);
  }
}

TEST(FileDigestsTest, NothingForWhatIsNotARegularFile) {
  standin::TempFolder root("filedigests");
  const std::string file = root.Path() + "/file";
  test::WriteWholeFile(file, "abc");
  fs::create_directory(root.Path() + "/folder");
  fs::create_symlink(file, root.Path() + "/link");
  const std::vector<std::string> digests =
      FileDigests({root.Path() + "/missing", root.Path() + "/folder", root.Path() + "/link", file});
  EXPECT_EQ(digests, (std::vector<std::string>{"", "", "", "900150983cd24fb0d6963f7d28e17f72"}));
}

}  // namespace
}  // namespace Quovera
