#include "port/text.h"

#include <gtest/gtest.h>

#include <string>

namespace port {
namespace {

const char* const kMalformedUtf8[] = {
    "\xC0\xAF",              // overlong '/'
    "\xE0\x80\xAF",          // overlong, three bytes
    "\xF0\x80\x80\xAF",      // overlong, four bytes
    "\xED\xA0\x80",          // a high surrogate encoded in UTF-8
    "\xED\xBF\xBF",          // a low surrogate encoded in UTF-8
    "\xE6\xB8",              // truncated sequence
    "a\xF0\x9F\x8E",         // truncated at the end
    "\xF4\x90\x80\x80",      // U+110000
    "\xF8\x88\x80\x80\x80",  // five-byte form
    "\x80",                  // lone continuation byte
    "\xE6x\xB8",             // continuation replaced by ASCII
};

TEST(TextTest, MalformedNarrowTextIsRejected) {
  for (const char* text : kMalformedUtf8) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_FALSE(Utf8ToUtf16(text));
  }
}

TEST(TextTest, Utf16ConversionsAndLittleEndianBytes) {
  const std::string utf8 = "A\xC3\xA9\xE6\xB8\xB8\xF0\x9F\x8E\xAE";  // A é 游 U+1F3AE
  const std::u16string utf16 = u"A\u00E9\u6E38\U0001F3AE";
  EXPECT_EQ(Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Utf8ToUtf16("\xF4\x8F\xBF\xBF"), std::u16string(u"\U0010FFFF"));  // the highest code point

  for (const std::u16string& bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                   std::u16string{u'\xD800', u'a'}, std::u16string{u'\xDC00', u'\xD800'}})
    EXPECT_FALSE(Utf16ToUtf8(bad));

  const std::string bytes = Utf16ToLittleEndian(utf16);
  EXPECT_EQ(bytes, std::string("A\0\xE9\0\x38\x6E\x3C\xD8\xAE\xDF", 10));
  EXPECT_EQ(Utf16FromLittleEndian(bytes), utf16);
  EXPECT_EQ(Utf16FromLittleEndian(bytes + "\x7F"), utf16);  // a trailing odd byte is ignored
}

}  // namespace
}  // namespace port
