// The program's string table: the user-visible texts (Simplified Chinese) keyed by their
// ids, shared by the controller, the terminal front end and the windows. Texts are UTF-8
// from here up to the widgets, which convert them once.
#pragma once

#include <string_view>

namespace Arvendel {

// The ids that have a text.
enum TextId : int {
  IDS_TOOLKIT_TITLE = 103,     // "Vortana 工具包"
  IDS_TARGET_VERSION = 105,    // "目标版本"
  IDS_NO_CLIENT = 108,         // "未检测到游戏客户端！"
  IDS_INITIALISING = 109,      // "正在初始化..."
  IDS_STAGE_INITIALIZING = 114,
  IDS_STAGE_COMPARING = 115,
  IDS_STAGE_COMPARED = 116,
  IDS_STAGE_DOWNLOADING = 117,
  IDS_STAGE_DOWNLOADED = 118,
  IDS_STAGE_INSTALLING = 119,
  IDS_STAGE_INSTALLED = 120,
  IDS_SWITCH_TO = 121,         // "转为"
  IDS_SWITCH_FAILED = 122,     // "转换失败"
  IDS_INFO_TITLE = 123,        // "提示信息"
  IDS_STAGE_CANCELLING = 124,
  IDS_SWITCH_CANCELLED = 125,  // "转换取消"
  IDS_FAILURE_ADVICE = 126,
  IDS_BRANCH_UNAVAILABLE = 127,  // "资源暂未开放"
  IDS_CONFIRM_TO_PLAY = 128,   // "点击确定开始游戏"
  IDS_GAME_RUNNING = 130,      // "请先关闭游戏再运行工具。"
  IDS_SWITCH_DONE = 131,       // "转换已完成！"
  IDS_SWITCHING_TO = 132,      // "正在转换为"
};

// The text of id in UTF-8; empty for an id without a text.
std::string_view LoadText(int id);

}  // namespace Arvendel
