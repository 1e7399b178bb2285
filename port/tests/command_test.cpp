/*
 * Runs real programs through port::RunCommand and port::RunCommandForLines and checks status, both
 * output streams, input, folder, environment and line splitting. It needs sh, cat, pwd, echo and
 * printf to be found on the machine.
 */
#include "port/command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(RunCommand, CollectsBothStreamsAndTheStatus) {
  const port::CommandResult result =
      port::RunCommand({"sh", "-c", "echo out; echo err >&2; echo \"$GREETING\"; exit 3"},
                       port::CommandOptions{"", "", {{"GREETING", "hello there"}}});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.standardOutput, "out\nhello there\n");
  EXPECT_EQ(result.standardError, "err\n");
}

TEST(RunCommand, FeedsStandardInputAndRunsInTheGivenFolder) {
  const std::string large(1 << 20, 'z');  // more than a pipe holds: writing and reading interleave
  port::CommandResult result = port::RunCommand({"cat"}, port::CommandOptions{"", large, {}});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standardOutput, large);
  result = port::RunCommand({"pwd"}, port::CommandOptions{"/", "", {}});
  EXPECT_EQ(result.standardOutput, "/\n");
}

TEST(RunCommand, ArgumentsAreNotInterpretedByAShell) {
  // echo joins its arguments with single spaces, so the text comes back unexpanded only if no
  // shell has read it.
  const port::CommandResult result = port::RunCommand({"echo", "$HOME; rm -rf x", "`id`"});
  EXPECT_EQ(result.standardOutput, "$HOME; rm -rf x `id`\n");
}

TEST(RunCommand, AProgramThatDoesNotExistDoesNotStart) {
  const port::CommandResult result = port::RunCommand({"no-such-program-anywhere"});
  EXPECT_EQ(result.status, -1);
  // The error text has to name the program, so a caller can report what failed to start.
  EXPECT_NE(result.standardError.find("no-such-program-anywhere"), std::string::npos);
  EXPECT_EQ(port::RunCommandForLines({"no-such-program-anywhere"}, [](std::string_view) {}), -1);
}

TEST(RunCommandForLines, HandsOverEveryLineAsItComes) {
  std::vector<std::string> lines;
  // The doubled backslashes leave the escapes to printf itself. The output covers a plain line
  // end, a carriage return that is stripped, an empty line that is kept and a last line without an
  // end.
  const int status = port::RunCommandForLines({"printf", "a\\nbb\\r\\n\\nlast"},
                                              [&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "bb", "", "last"}));
}

}  // namespace
