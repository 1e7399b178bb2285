// Texts cross from UTF-8 to Qt in one place: every character arrives, and bytes that are
// no UTF-8 show as replacement characters instead of ending the program.
#include "qttext.h"

#include <gtest/gtest.h>

namespace Arvendel::View {
namespace {

TEST(QtTextTest, TableTextsAndPathsArriveWhole) {
  EXPECT_EQ(TableText(IDS_SWITCH_DONE), QString::fromUtf16(u"转换已完成！"));
  EXPECT_EQ(TableText(IDS_TOOLKIT_TITLE), QString::fromUtf16(u"Vortana 工具包"));
  EXPECT_EQ(ToQString("/游戏/\xF0\x9F\x8E\xAE"), QString::fromUtf16(u"/游戏/\U0001F3AE"));
  EXPECT_EQ(ToQString("/g\xFF"), QString::fromUtf16(u"/g\uFFFD"));
  EXPECT_TRUE(TableText(0).isEmpty());
}

}  // namespace
}  // namespace Arvendel::View
