#include "arvendel/app/stringtable.h"

#include <gtest/gtest.h>

namespace Arvendel {
namespace {

TEST(StringTableTest, IdsGiveTheirTexts) {
  const struct {
    int id;
    const char* text;
  } cases[] = {
      {103, "Vortana 工具包"},
      {105, "目标版本"},
      {108, "未检测到游戏客户端！"},
      {109, "正在初始化..."},
      {114, "初始化..."},
      {117, "正在下载..."},
      {120, "安装完成"},
      {121, "转为"},
      {124, "正在取消..."},
      {126, "请确保游戏处于关闭状态，检查网络并重启计算机后重试"},
      {127, "资源暂未开放"},
      {130, "请先关闭游戏再运行工具。"},
      {131, "转换已完成！"},
      {132, "正在转换为"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadText(c.id), c.text) << c.id;
}

TEST(StringTableTest, IdsWithoutATextGiveEmptyTexts) {
  for (int id : {0, 102, 104, 110, 129, 133, -1}) {
    EXPECT_TRUE(LoadText(id).empty()) << id;
  }
}

TEST(StringTableTest, NamedIdsGiveTheirTexts) {
  EXPECT_EQ(LoadText(IDS_SWITCH_DONE), "转换已完成！");
  EXPECT_EQ(LoadText(IDS_TOOLKIT_TITLE), "Vortana 工具包");
}

}  // namespace
}  // namespace Arvendel
