/*
 * Runs ParseRange over a table of Range header values and object sizes, comparing the kind for
 * each row and, for a single satisfiable range, its first offset and length.
 */
#include "byterange.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

TEST(ByteRangeTest, RangeHeadersAgainstAnObject) {
  struct Case {
    const char* header;
    uint64_t size;
    RangeRequest kind;
    uint64_t first, length;
  };
  // A suffix counts back from the end: bytes=-30 of 100 bytes starts at 100 - 30 = 70, and one
  // longer than the object covers it whole.
  const Case cases[] = {
      {"bytes=0-9", 100, RangeRequest::kRange, 0, 10},
      {"bytes=90-", 100, RangeRequest::kRange, 90, 10},
      {"bytes=90-500", 100, RangeRequest::kRange, 90, 10},  // cut to the end
      {"bytes=-30", 100, RangeRequest::kRange, 70, 30},
      {"bytes=-300", 100, RangeRequest::kRange, 0, 100},
      {"bytes=99-99", 100, RangeRequest::kRange, 99, 1},
      {"bytes=100-", 100, RangeRequest::kUnsatisfiable, 0, 0},
      {"bytes=-0", 100, RangeRequest::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, RangeRequest::kUnsatisfiable, 0, 0},
      {"bytes=0-1,5-6", 100, RangeRequest::kWhole, 0, 0},  // several: the whole object
      {"bytes=9-0", 100, RangeRequest::kWhole, 0, 0},
      {"bytes=a-b", 100, RangeRequest::kWhole, 0, 0},
      {"items=0-9", 100, RangeRequest::kWhole, 0, 0},
      {"bytes=99999999999999999999-", 100, RangeRequest::kWhole, 0, 0},
  };
  for (const Case& c : cases) {
    ByteRange range;
    EXPECT_EQ(ParseRange(c.header, c.size, range), c.kind) << c.header;
    // The zeros in rows of the other kinds are fillers; what ParseRange leaves in range is not
    // checked there.
    if (c.kind != RangeRequest::kRange) continue;
    EXPECT_EQ(range.first, c.first) << c.header;
    EXPECT_EQ(range.length, c.length) << c.header;
  }
}

}  // namespace
}  // namespace standin
