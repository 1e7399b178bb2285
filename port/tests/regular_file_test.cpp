/*
 * Creates one path of each kind in a scratch folder named after the process id and checks the
 * state the reader reports for it. Paths that do not open must also fail a read with -1. The
 * regular file is then read to its end.
 */
#include "port/regular_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "named_pipe.h"

namespace port {
namespace {

namespace fs = std::filesystem;

TEST(RegularFileReaderTest, OnlyARegularFileIsOpenedAndEverythingElseIsToldApart) {
  const fs::path root = fs::temp_directory_path() / ("regular-file-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "folder");
  std::ofstream(root / "file.txt", std::ios::binary) << "some bytes";
  fs::create_symlink(root / "file.txt", root / "link.txt");
  ASSERT_TRUE(test::MakeNamedPipe((root / "pipe").string()));

  using State = RegularFileReader::State;
  // A link counts as not regular even though its target is, and a path below a file counts as
  // missing.
  const struct {
    const char* name;
    State state;
  } cases[] = {
      {"file.txt", State::kOpen},         {"missing.txt", State::kMissing}, {"file.txt/under", State::kMissing},
      {"link.txt", State::kNotRegular},   {"folder", State::kNotRegular},   {"pipe", State::kNotRegular},
  };
  for (const auto& c : cases) {
    RegularFileReader reader((root / c.name).string());
    EXPECT_EQ(reader.GetState(), c.state) << c.name;
    if (c.state != State::kOpen) {
      EXPECT_EQ(reader.Read(nullptr, 0), -1) << c.name;
    }
  }

  RegularFileReader reader((root / "file.txt").string());
  ASSERT_EQ(reader.Size(), 10u);
  // Zeroed and larger than the file, so the 10 bytes read leave six zeros that end the string
  // built below.
  char bytes[16] = {};
  EXPECT_EQ(reader.Read(bytes, sizeof bytes), 10);
  EXPECT_EQ(std::string(bytes), "some bytes");
  EXPECT_EQ(reader.Read(bytes, sizeof bytes), 0);
  fs::remove_all(root);
}

}  // namespace
}  // namespace port
