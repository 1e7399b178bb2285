/*
 * Feeds raw response lines to ParseHeaderLine one at a time, line ending included, and reads back
 * what has gathered in one ResponseInfo. ContentLengthOf then works on those parsed headers, so
 * its results depend on how the parser trimmed the value. The error text test fills a
 * DownloadResult by hand, without a transfer, and checks which fields ErrorText() draws on for
 * each ErrorKind.
 */
#include "responseparser.h"

#include <gtest/gtest.h>

#include "storageclient/downloadresult.h"

namespace Nimbra::HttpClient {
namespace {

TEST(ResponseParserTest, HeaderLines) {
  struct Case {
    std::string line, name, value;
  };
  // One space after the first colon is dropped and double quotes are removed wherever they stand:
  // "D: a:b\"c\"" splits after D and gives a:bc. At the end only the line ending goes, so other
  // trailing spaces stay in the value.
  const Case cases[] = {
      {"Content-Length: 12\r\n", "Content-Length", "12"},
      {"A:  two spaces\r\n", "A", " two spaces"},
      {"B: trailing space \r\n", "B", "trailing space "},
      {"ETag: \"d41d8cd98f00b204e9800998ecf8427e\"\r\n", "ETag", "d41d8cd98f00b204e9800998ecf8427e"},
      {"C:no-space\r\n", "C", "no-space"},
      {"D: a:b\"c\"\r\n", "D", "a:bc"},
      {"E:\r\n", "E", ""},
      {"F: x\n", "F", "x"},
      {"G:x \r\n", "G", "x "},  // the last character is the line feed, not the space
  };
  for (const Case& c : cases) {
    // Each case needs a new ResponseInfo, since headers add up over calls and the size would no
    // longer be 1.
    ResponseInfo info;
    ParseHeaderLine(info, c.line);
    ASSERT_EQ(info.Headers.size(), 1u) << c.line;
    EXPECT_EQ(info.Headers.begin()->first, c.name);
    EXPECT_EQ(info.Headers.begin()->second, c.value) << c.line;
    EXPECT_EQ(info.StatusLine, "");
  }
}

TEST(ResponseParserTest, StatusLineBlankLineAndFirstValue) {
  ResponseInfo info;
  ParseHeaderLine(info, "HTTP/1.1 100 Continue\r\n");
  ParseHeaderLine(info, "\r\n");
  ParseHeaderLine(info, "HTTP/1.1 200 OK\r\n");
  ParseHeaderLine(info, "X-A: first\r\n");
  ParseHeaderLine(info, "X-A: second\r\n");
  ParseHeaderLine(info, "x-a: other case\r\n");
  ParseHeaderLine(info, "\r\n");
  // The 200 line replaces the interim 100 line, and its \r\n is kept. The blank lines change
  // neither field.
  EXPECT_EQ(info.StatusLine, "HTTP/1.1 200 OK\r\n");
  ASSERT_EQ(info.Headers.size(), 2u);
  EXPECT_EQ(info.Headers.at("X-A"), "first");
  EXPECT_EQ(info.Headers.at("x-a"), "other case");
}

TEST(ResponseParserTest, ErrorTextByKind) {
  DownloadResult result;
  result.TransportMessage = "Timeout was reached\nOperation timed out";
  result.RemoteMd5 = "abc";
  result.LocalMd5 = "DEF";
  result.Response.StatusLine = "HTTP/1.1 404 Not Found\r\n";
  result.Response.Headers = {{"Content-Length", "5"}, {"B", "x"}};
  // The headers come out sorted by name, B first, although Content-Length is listed first above.
  const std::string described = "HTTP/1.1 404 Not Found\r\n\nB:x\nContent-Length:5\n";
  struct Case {
    int kind;
    std::string text;
  };
  const Case cases[] = {
      {0, described},
      {1, "Timeout was reached\nOperation timed out"},
      {2, described},
      {4, "The remote/given file: abc\nThe local file: DEF"},
      {6, "Downloaded buffer truncated"},
      {3, ""},
  };
  for (const Case& c : cases) {
    result.ErrorKind = c.kind;
    EXPECT_EQ(result.ErrorText(), c.text) << c.kind;
    // The call to ErrorText() also stores its text in Message, replacing that of the case before.
    EXPECT_EQ(result.Message, c.text);
    EXPECT_EQ(result.Succeeded(), c.kind == 0);
  }
  // The loop leaves ErrorKind at 3, and SetError keeps an error that is already set, so it has to
  // go back to 0 first.
  result.ErrorKind = 0;
  result.SetError(2);
  result.SetError(4);
  EXPECT_EQ(result.ErrorKind, 2);
}

}  // namespace
}  // namespace Nimbra::HttpClient

namespace Nimbra::HttpClient {
namespace {

TEST(ResponseParserTest, ContentLength) {
  struct Case {
    const char* line;
    int64_t length;
  };
  // -1 stands for both a missing and an unusable length. INT64_MAX still parses; one more gives -1
  // instead of wrapping round.
  const Case cases[] = {
      {"Content-Length: 0\r\n", 0},
      {"Content-Length: 1073741824\r\n", 1073741824},
      {"Content-Length: 9223372036854775807\r\n", INT64_MAX},
      {"Content-Length: 9223372036854775808\r\n", -1},
      {"Content-Length: -1\r\n", -1},
      {"Content-Length: 12abc\r\n", -1},
      {"Content-Length:  12\r\n", -1},  // the second space stays in the value
      {"Content-Length:\r\n", -1},
      {"content-length: 12\r\n", -1},  // names are case-sensitive
      {"X: 1\r\n", -1},
  };
  for (const Case& c : cases) {
    ResponseInfo info;
    ParseHeaderLine(info, c.line);
    EXPECT_EQ(ContentLengthOf(info), c.length) << c.line;
  }
}

}  // namespace
}  // namespace Nimbra::HttpClient
