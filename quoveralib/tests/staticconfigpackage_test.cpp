/*
 * Makes static configuration packages in temporary program folders and reads them back through
 * QVPacker, so the checks are on the entry's content rather than on the package's raw bytes.
 * Refusals are checked by their full error text, which has to name the cause.
 */
#include "quoveralib/staticconfigpackage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "programfolder.h"
#include "quoveralib/configurationmanager.h"
#include "qvpacker.h"

namespace Quovera {
namespace {

std::string ReadEntry(const std::string& libraryFolder, const std::string& package) {
  // A new packer for each call, so the second read does not reuse the object that read the older
  // package.
  QVPacker bridge(libraryFolder);
  std::string content;
  // EXPECT, because ASSERT cannot return from a function with a result; after a failed read the
  // caller's comparison still runs.
  EXPECT_TRUE(bridge.ReadFileFromVFS(package, content, kMaxStaticEntrySize));
  return content;
}

TEST(StaticConfigPackageTest, WritesTheEntryAndReplacesAnOlderPackage) {
  test::ProgramFolder folder("qvc-maker");
  const std::string package = folder.Path() + "/out/QVC";
  std::filesystem::create_directories(folder.Path() + "/out");
  std::string error;
  ASSERT_TRUE(MakeStaticConfigPackage(folder.Path(), package, "Bucket: first\n", error)) << error;
  EXPECT_EQ(ReadEntry(folder.Path(), package), "Bucket: first\n");
  ASSERT_TRUE(MakeStaticConfigPackage(folder.Path(), package, "Bucket: second\n", error)) << error;
  EXPECT_EQ(ReadEntry(folder.Path(), package), "Bucket: second\n");
  EXPECT_FALSE(std::filesystem::exists(package + ".new"));
}

TEST(StaticConfigPackageTest, RefusesWhatItCannotWrite) {
  test::ProgramFolder folder("qvc-maker-refusals");
  std::string error;
  // The limit is inclusive: 65537 bytes are refused here, and exactly 65536 are accepted below.
  EXPECT_FALSE(MakeStaticConfigPackage(folder.Path(), folder.Path() + "/QVC",
                                       std::string(kMaxStaticEntrySize + 1, '#'), error));
  EXPECT_EQ(error, "the configuration is larger than 65536 bytes");
  EXPECT_TRUE(MakeStaticConfigPackage(folder.Path(), folder.Path() + "/QVC", std::string(kMaxStaticEntrySize, '#'),
                                      error));

  standin::TempFolder empty("qvc-maker-no-library");
  EXPECT_FALSE(MakeStaticConfigPackage(empty.Path(), empty.Path() + "/QVC", "a: b\n", error));
  EXPECT_EQ(error, "cannot load libKyrrel.so from " + empty.Path());
  EXPECT_FALSE(std::filesystem::exists(empty.Path() + "/QVC"));

  // A path below a regular file fails with "Not a directory", already at the removal of QVC.new.
  std::ofstream(folder.Path() + "/plain") << "a file, not a folder";
  EXPECT_FALSE(MakeStaticConfigPackage(folder.Path(), folder.Path() + "/plain/QVC", "a: b\n", error));
  EXPECT_EQ(error, "cannot remove " + folder.Path() + "/plain/QVC.new: Not a directory");
}

}  // namespace
}  // namespace Quovera
