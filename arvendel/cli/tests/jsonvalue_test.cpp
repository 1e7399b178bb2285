// The strict JSON reader of the served requests: what it takes and what it refuses.
#include "jsonvalue.h"

#include <gtest/gtest.h>

#include <string>

namespace Arvendel::Cli {
namespace {

// Gives texts to ParseJson and checks either what WriteJson makes of the value or that there is no
// value.
TEST(JsonValueTest, TakesExactlyOneValueAndWritesItBack) {
  const struct {
    std::string text;
    // Spaces go, but a number keeps its spelling, as in -0.5e+3. The escaped pair d83d de00 comes
    // back as the four UTF-8 bytes F0 9F 98 80, while a newline is escaped again.
    std::string written;
  } cases[] = {
      {" {\"a\" : [1, -0.5e+3, true, false, null], \"b\":{}} ", "{\"a\":[1,-0.5e+3,true,false,null],\"b\":{}}"},
      {"\"\\u00e9\\ud83d\\ude00\\n\"", "\"\xC3\xA9\xF0\x9F\x98\x80\\n\""},
      {"\"\xE6\xB8\xB8\"", "\"\xE6\xB8\xB8\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<JsonValue> value = ParseJson(c.text);
    ASSERT_TRUE(value);
    EXPECT_EQ(WriteJson(*value), c.written);
  }
}

TEST(JsonValueTest, RefusesWhatIsNotStrictJson) {
  const std::string refused[] = {
      "",          "{",           "{\"a\":1,}",   "[1,]",        "{'a':1}",           "{\"a\":1}{}",
      "01",        "1.",          "-",            ".5",          "1e",                "nul",
      "\"\t\"",    "\"\\x\"",     "\"\\ud800\"",  "\"\\udc00\"", "\"\xC0\xAF\"",      "\"\xED\xA0\x80\"",
      "\"\xFF\"",  "\"abc",       "{\"a\":1,\"a\":2}", "// c\n1",  std::string(40, '[') + std::string(40, ']'),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(ParseJson(text)) << text;
  }
  // Bounds the nesting from below: 32 open arrays are accepted, while the 40 in the list above are
  // refused.
  EXPECT_TRUE(ParseJson(std::string(32, '[') + std::string(32, ']')));
}

}  // namespace
}  // namespace Arvendel::Cli
