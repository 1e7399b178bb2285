/*
 * Runs the two download sinks, one to memory and one to a file, through their cycle of Open, Write
 * and Close, and checks the path and digest helpers against real files in a temporary folder. A
 * sink reports a failed open through IsOpen() and the debug output, not by an exception.
 * MakeDirectories returns false when a folder cannot be made, but throws when the path is not
 * valid text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "storageclient/digest.h"
#include "localpath.h"
#include "port/debug_output.h"
#include "storageclient/zebdata.h"
#include "tempfolder.h"

namespace Nimbra::HttpClient {
namespace {

// Collects the debug output while it is alive and puts the previous sink back at the end. The
// installed lambda holds this, so the object has to stay in place until then.
class DebugCapture {
 public:
  DebugCapture() {
    m_previous = port::SetDebugOutputSink([this](std::string_view text) { m_text.append(text); });
  }
  ~DebugCapture() { port::SetDebugOutputSink(m_previous); }
  const std::string& Text() const { return m_text; }

 private:
  std::string m_text;
  port::DebugOutputSink m_previous;
};

TEST(SinksTest, BufferCollectsBytesWithATerminator) {
  char* buffer = nullptr;
  // The sink works on the caller's own pointer: buffer is null here and points to the collected
  // bytes after Open().
  ZebBuffer sink(buffer);
  EXPECT_FALSE(sink.IsOpen());
  sink.Open();
  ASSERT_TRUE(sink.IsOpen());
  EXPECT_EQ(sink.Size(), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(sink.Write("abc", 1, 3), 3u);
  // Write returns bytes, not items: one item of 2 bytes gives 2, where fwrite would give 1.
  EXPECT_EQ(sink.Write("de", 2, 1), 2u);
  sink.Close();
  EXPECT_EQ(sink.Size(), 5u);
  EXPECT_STREQ(buffer, "abcde");
  // Close() leaves the memory to the caller, who releases it with free.
  std::free(buffer);
}

TEST(SinksTest, FileOpenFailureIsReported) {
  standin::TempFolder temp("sinks-test");
  // The folder "missing" does not exist and the sink does not create it, hence ENOENT.
  const std::string path = temp.Path() + "/missing/file.bin";
  DebugCapture capture;
  ZebFile sink(path);
  sink.Open();
  EXPECT_FALSE(sink.IsOpen());
  EXPECT_EQ(capture.Text(), "file open failed: " + path + "error code: " + std::to_string(ENOENT) + "\n");
}

TEST(SinksTest, FileIsTruncatedAndWritten) {
  standin::TempFolder temp("sinks-test");
  const std::string path = temp.Path() + "/file.bin";
  // The temporary stream closes at the end of the statement, so the 26 old bytes are on disk
  // before the sink opens the file. Without truncation the size would stay 26.
  std::ofstream(path) << "old content that is longer";
  ZebFile sink(path);
  sink.Open();
  ASSERT_TRUE(sink.IsOpen());
  EXPECT_EQ(sink.Write("new", 1, 3), 3u);
  sink.Close();
  EXPECT_EQ(std::filesystem::file_size(path), 3u);
}

TEST(SinksTest, MakeDirectoriesCreatesTheChain) {
  standin::TempFolder temp("sinks-test");
  EXPECT_TRUE(MakeDirectories(temp.Path() + "/a/b/c/file.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(temp.Path() + "/a/b/c"));
  EXPECT_TRUE(MakeDirectories(temp.Path() + "/a/b/c/file.bin"));  // all there already
  EXPECT_TRUE(MakeDirectories(temp.Path() + "/file.bin"));
  // A file in the way of a folder.
  std::ofstream(temp.Path() + "/plain") << "x";
  EXPECT_FALSE(MakeDirectories(temp.Path() + "/plain/sub/file.bin"));
}

TEST(SinksTest, PathsThatAreNotTextAreRefused) {
  // Neither text is valid UTF-8: 0xFF and 0xFE never occur in it, and C0 AF is an overlong form of
  // "/".
  for (const std::string& path : {std::string("/tmp/\xFF\xFE/file"), std::string("/tmp/\xC0\xAF")}) {
    try {
      MakeDirectories(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "[Nimbra]Convert multi-byte charset string to unicode failed!");
    }
  }
}

TEST(SinksTest, DigestsAndTheirComparison) {
  EXPECT_EQ(Md5OfBuffer(nullptr, 0), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(Md5OfBuffer("abc", 3), "90DAD17FCFF9DC007EECF3757E79146E");
  standin::TempFolder temp("sinks-test");
  // 3145745 bytes, an odd number, so reading in blocks of an even size ends with a partial block.
  std::string big(3 * 1024 * 1024 + 17, 'x');
  std::ofstream(temp.Path() + "/big", std::ios::binary) << big;
  EXPECT_EQ(Md5OfFile(temp.Path() + "/big"), Md5OfBuffer(big.data(), big.size()));
  EXPECT_EQ(Md5OfFile(temp.Path() + "/missing"), "");

  EXPECT_TRUE(DigestsMatch("900150983cd24fb0d6963f7d28e17f72", "90DAD17FCFF9DC007EECF3757E79146E"));
  EXPECT_FALSE(DigestsMatch("900150983cd24fb0d6963f7d28e17f7", "90DAD17FCFF9DC007EECF3757E79146E"));
  EXPECT_FALSE(DigestsMatch("", "90DAD17FCFF9DC007EECF3757E79146E"));
  // Md5OfFile gives "" for a file it cannot read, so two empty digests must not count as a match.
  EXPECT_FALSE(DigestsMatch("", ""));
}

}  // namespace
}  // namespace Nimbra::HttpClient
