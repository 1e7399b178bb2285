#include "dirserverlookup.h"

#include <gtest/gtest.h>

#include <string>

namespace Quovera {
namespace {

// Hosts "x", "y" and "none" in the rows below are left out of this map on purpose, so a child
// carrying one of them is passed over.
const std::map<std::string, std::string> kVersionMap = {
    {"dir.live.example", "vortana-live"},
    {"dir.test.example", "vortana-test"},
    {"dir.internal.example", "vortana-internal"},
};

TEST(DirServerLookupTest, Table) {
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    const char* name;
    std::string xml;
    DirServerOutcome outcome;
    // Empty in every row whose outcome is not kFound.
    std::string branch;
  } cases[] = {
      {"first child", "<Server><DirServer><A host=\"dir.live.example\"/></DirServer></Server>", DirServerOutcome::kFound,
       "vortana-live"},
      {"byte-order mark and declaration",
       bom + "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Server><DirServer><A host='dir.test.example'/></DirServer></Server>",
       DirServerOutcome::kFound, "vortana-test"},
      {"third child wins, later ones are not looked at",
       "<Server><DirServer><A host=\"x\"/><B host=\"y\"/><C host=\"dir.internal.example\"/>"
       "<D host=\"dir.live.example\"/></DirServer></Server>",
       DirServerOutcome::kFound, "vortana-internal"},
      {"child without host skipped", "<Server><DirServer><A name=\"dir.live.example\"/><B host=\"dir.test.example\"/>"
                                     "</DirServer></Server>",
       DirServerOutcome::kFound, "vortana-test"},
      {"only the first DirServer counts",
       "<Server><DirServer><A host=\"none\"/></DirServer><DirServer><A host=\"dir.live.example\"/></DirServer></Server>",
       DirServerOutcome::kNoMatch, ""},
      {"names are exact", "<server><DirServer><A host=\"dir.live.example\"/></DirServer></server>",
       DirServerOutcome::kNoServer, ""},
      {"Server not at the top", "<Root><Server><DirServer><A host=\"dir.live.example\"/></DirServer></Server></Root>",
       DirServerOutcome::kNoServer, ""},
      {"no DirServer", "<Server><Dirserver><A host=\"dir.live.example\"/></Dirserver></Server>",
       DirServerOutcome::kNoDirServer, ""},
      {"host in a comment", "<Server><DirServer><!-- <A host=\"dir.live.example\"/> --></DirServer></Server>",
       DirServerOutcome::kNoMatch, ""},
      {"entity in the host", "<Server><DirServer><A host=\"dir.live&#46;example\"/></DirServer></Server>",
       DirServerOutcome::kFound, "vortana-live"},
      {"empty", "", DirServerOutcome::kNoServer, ""},
      {"malformed", "<Server><DirServer><A host=\"dir.live.example\"></DirServer></Server>",
       DirServerOutcome::kUnreadable, ""},
      {"unterminated", "<Server><DirServer><A host=\"dir.live.example", DirServerOutcome::kUnreadable, ""},
      {"not XML", "host=dir.live.example", DirServerOutcome::kUnreadable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The host is looked up after XML decoding: "dir.live&#46;example" holds a character reference
    // for the dot and must give "vortana-live". Empty text counts as a document without Server,
    // while text that is not XML is unreadable.
    const DirServerResult result = LookupDirServerBranch(c.xml, kVersionMap);
    EXPECT_EQ(result.outcome, c.outcome) << result.detail;
    EXPECT_EQ(result.branchId, c.branch);
  }
}

TEST(DirServerLookupTest, DepthAndSizeAreCheckedBeforeParsing) {
  // Builds a document exactly depth elements deep: Server and DirServer are levels 1 and 2, and
  // the loop opens depth - 2 more inside them. For 64 that is 62 nested E elements. The A element
  // comes first, so a document within the limit gives kFound.
  const auto nested = [](int depth) {
    std::string xml = "<Server><DirServer><A host=\"dir.live.example\"/>";
    // The quoted "/>" must not be taken for the end of an empty element; a count misled by it
    // would miss these levels.
    for (int i = 2; i < depth; ++i) xml += "<E a='/>'>";
    for (int i = 2; i < depth; ++i) xml += "</E>";
    return xml + "</DirServer></Server>";
  };
  EXPECT_EQ(LookupDirServerBranch(nested(kMaxDirServerDepth), kVersionMap).outcome, DirServerOutcome::kFound);
  const DirServerResult deep = LookupDirServerBranch(nested(kMaxDirServerDepth + 1), kVersionMap);
  EXPECT_EQ(deep.outcome, DirServerOutcome::kUnreadable);
  EXPECT_EQ(deep.detail, "nested deeper than 64 elements");
  // Nesting that only closing tags in text would hide is still counted.
  const std::string sneaky = std::string("<Server>") + std::string(100000, '<') + "a>";
  EXPECT_EQ(LookupDirServerBranch(sneaky, kVersionMap).outcome, DirServerOutcome::kUnreadable);
  std::string hidden = "<Server>";
  // Each round opens an element that is never closed, and the "/>" after it is plain text. The
  // document is also malformed, so getting the depth message shows that the depth check comes
  // before the parser's own error.
  for (int i = 0; i < 100000; ++i) hidden += "<a>/>";
  EXPECT_EQ(LookupDirServerBranch(hidden, kVersionMap).detail, "nested deeper than 64 elements");

  std::string large = "<Server><DirServer><A host=\"dir.live.example\"/></DirServer></Server>";
  // The 7 is the length of "<!--" plus "-->", so the comment fills the document up to exactly the
  // size limit, which is still accepted.
  large += "<!--" + std::string(kMaxDirServerFileSize - large.size() - 7, 'x') + "-->";
  ASSERT_EQ(large.size(), kMaxDirServerFileSize);
  EXPECT_EQ(LookupDirServerBranch(large, kVersionMap).outcome, DirServerOutcome::kFound);
  // One blank more puts the size at the limit plus one; the elements stay the same, so only the
  // size can cause the refusal.
  large.insert(0, " ");
  const DirServerResult tooLarge = LookupDirServerBranch(large, kVersionMap);
  EXPECT_EQ(tooLarge.outcome, DirServerOutcome::kUnreadable);
  EXPECT_EQ(tooLarge.detail, "larger than 1048576 bytes");
}

}  // namespace
}  // namespace Quovera
