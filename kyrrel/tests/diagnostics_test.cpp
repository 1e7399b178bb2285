/*
 * Checks the text that the VFSLog calls pass to the debug output sink, its length limit, and how
 * the last error is kept over a scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/debug_output.h"
#include "vfs_def.h"

namespace {

// Collects output for as long as it lives. The sink captures this, so the destructor has to put
// the previous sink back before lines is gone.
class CapturedOutput {
 public:
  CapturedOutput() {
    previous_ = port::SetDebugOutputSink([this](std::string_view text) { lines.emplace_back(text); });
  }
  ~CapturedOutput() { port::SetDebugOutputSink(previous_); }
  std::vector<std::string> lines;

 private:
  port::DebugOutputSink previous_;
};

TEST(Diagnostics, LinesCarryTheirPrefix) {
  CapturedOutput output;
  VFSLogError("VFSHelper::Mount() %s", "无效的参数");
  VFSLogTrace("count %u", 7u);
  ASSERT_EQ(output.lines.size(), 2u);
  EXPECT_EQ(output.lines[0], "[VFS][ERROR]VFSHelper::Mount() 无效的参数\n");
  EXPECT_EQ(output.lines[1], "[VFS][TRACE]count 7\n");
}

TEST(Diagnostics, LongMessagesAreCutToFitWithoutOverflow) {
  CapturedOutput output;
  const std::string longAscii(5000, 'x');
  VFSLogError("%s", longAscii.c_str());
  std::string longChinese;
  for (int i = 0; i < 600; ++i) longChinese += "错";  // 3 bytes each, cut must not split one
  VFSLogTrace("%s", longChinese.c_str());

  ASSERT_EQ(output.lines.size(), 2u);
  for (const auto& line : output.lines) {
    EXPECT_LE(line.size(), 1023u);  // the line buffer holds 1024 bytes with its terminator
    EXPECT_EQ(line.back(), '\n');
  }
  EXPECT_EQ(output.lines[0].rfind("[VFS][ERROR]xxxx", 0), 0u);
  // Takes off the 12-byte prefix and the newline. At most 1023 - 13 = 1010 bytes remain, room for
  // 336 whole characters; a cut inside one would leave a size that is not a multiple of 3.
  const std::string body = output.lines[1].substr(12, output.lines[1].size() - 13);
  EXPECT_EQ(body.size() % 3, 0u);
  EXPECT_EQ(body.substr(0, 3), "错");
  EXPECT_EQ(body.substr(body.size() - 3), "错");
}

TEST(Diagnostics, LastErrorIsLibraryWideAndKeepable) {
  kyrrel::SetLastError(42);
  {
    kyrrel::LastErrorKeeper keeper;
    kyrrel::SetLastError(5);
  }
  EXPECT_EQ(kyrrel::GetLastError(), 42u);
}

}  // namespace
