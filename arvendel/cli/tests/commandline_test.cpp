/*
 * Checks how command-line arguments become a command with its options, and how text becomes a JSON
 * string literal. Each parse gets an argument list without the program name and an error string;
 * success gives a filled CommandLine, while a wrong list gives an empty optional and leaves its
 * message in the error string. The last test covers JsonString, which does its own quoting.
 */
#include "commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsontext.h"

namespace Arvendel::Cli {
namespace {

TEST(CommandLineTest, StatusAndItsOptions) {
  std::string error;
  const std::optional<CommandLine> plain = ParseCommandLine({"status"}, error);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->command, CommandLine::Command::kStatus);
  // game is an optional, so a missing --game stays distinguishable from a folder that was given.
  EXPECT_FALSE(plain->game);
  EXPECT_FALSE(plain->json);

  const std::optional<CommandLine> full = ParseCommandLine({"status", "--json", "--game", "../g", "--verbose"}, error);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->game, "../g");
  EXPECT_TRUE(full->json);
  EXPECT_TRUE(full->verbose);
  EXPECT_EQ(ParseCommandLine({"status", "--game=/g"}, error)->game, "/g");
  EXPECT_EQ(ParseCommandLine({"status", "--help"}, error)->command, CommandLine::Command::kHelp);
  EXPECT_EQ(ParseCommandLine({"--help"}, error)->command, CommandLine::Command::kHelp);
}

TEST(CommandLineTest, SwitchTakesOneBranchAndItsOptions) {
  std::string error;
  // The branch id stands between options here: "g" belongs to --game, so "vortana-test" is the one
  // positional argument.
  const std::optional<CommandLine> line =
      ParseCommandLine({"switch", "--game", "g", "vortana-test", "--launch", "--json"}, error);
  ASSERT_TRUE(line) << error;
  EXPECT_EQ(line->command, CommandLine::Command::kSwitch);
  EXPECT_EQ(line->branchId, "vortana-test");
  EXPECT_EQ(line->game, "g");
  EXPECT_TRUE(line->launch);
  EXPECT_TRUE(line->json);
  EXPECT_FALSE(ParseCommandLine({"switch", "b"}, error)->launch);
  EXPECT_EQ(ParseCommandLine({"switch", "--help"}, error)->command, CommandLine::Command::kHelp);
}

TEST(CommandLineTest, VerifyAndRepairTakeNoBranch) {
  std::string error;
  const std::optional<CommandLine> verify = ParseCommandLine({"verify", "--game", "g", "--json"}, error);
  ASSERT_TRUE(verify) << error;
  EXPECT_EQ(verify->command, CommandLine::Command::kVerify);
  EXPECT_EQ(verify->game, "g");
  EXPECT_TRUE(verify->json);
  const std::optional<CommandLine> repair = ParseCommandLine({"repair", "--launch"}, error);
  ASSERT_TRUE(repair) << error;
  EXPECT_EQ(repair->command, CommandLine::Command::kRepair);
  EXPECT_TRUE(repair->launch);
}

TEST(CommandLineTest, UsageErrors) {
  // Messages name the offending argument, not the first one: {"switch", "a", "b"} reports b. Order
  // matters for help too: "--help status" is an error, while "status --help" is accepted.
  const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{}, "no command"},
      {{"swap"}, "unknown command: swap"},
      {{"switch"}, "switch needs a branch id"},
      {{"switch", "a", "b"}, "unexpected argument: b"},
      {{"status", "--launch"}, "unknown option: --launch"},
      {{"verify", "--launch"}, "unknown option: --launch"},
      {{"verify", "branch"}, "unexpected argument: branch"},
      {{"repair", "branch"}, "unexpected argument: branch"},
      {{"status", "--game"}, "--game needs a folder"},
      {{"status", "--game="}, "--game needs a folder"},
      {{"status", "--jsn"}, "unknown option: --jsn"},
      {{"status", "folder"}, "unexpected argument: folder"},
      {{"--help", "status"}, "unexpected argument: status"},
  };
  for (const auto& c : cases) {
    // A fresh string for each case keeps an earlier message from satisfying a later comparison.
    std::string error;
    EXPECT_FALSE(ParseCommandLine(c.args, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(JsonStringTest, EscapesWhatJsonNeedsAndKeepsValidText) {
  EXPECT_EQ(JsonString("plain"), "\"plain\"");
  EXPECT_EQ(JsonString("a\"b\\c\nd\te\x01"), "\"a\\\"b\\\\c\\nd\\te\\u0001\"");
  EXPECT_EQ(JsonString("正式服"), "\"正式服\"");
  EXPECT_EQ(JsonString("bad\xFF/x"), "\"bad\\u00ff/x\"");
}

}  // namespace
}  // namespace Arvendel::Cli
