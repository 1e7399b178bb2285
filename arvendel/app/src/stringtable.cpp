#include "arvendel/app/stringtable.h"

#include <algorithm>
#include <iterator>

namespace Arvendel {
namespace {

struct Entry {
  int id;
  std::string_view text;
};

// Sorted by id.
constexpr Entry kTable[] = {
    {IDS_TOOLKIT_TITLE, "Vortana 工具包"},
    {IDS_TARGET_VERSION, "目标版本"},
    {IDS_NO_CLIENT, "未检测到游戏客户端！"},
    {IDS_INITIALISING, "正在初始化..."},
    {IDS_STAGE_INITIALIZING, "初始化..."},
    {IDS_STAGE_COMPARING, "正在计算差异..."},
    {IDS_STAGE_COMPARED, "计算完毕"},
    {IDS_STAGE_DOWNLOADING, "正在下载..."},
    {IDS_STAGE_DOWNLOADED, "下载完成"},
    {IDS_STAGE_INSTALLING, "正在安装..."},
    {IDS_STAGE_INSTALLED, "安装完成"},
    {IDS_SWITCH_TO, "转为"},
    {IDS_SWITCH_FAILED, "转换失败"},
    {IDS_INFO_TITLE, "提示信息"},
    {IDS_STAGE_CANCELLING, "正在取消..."},
    {IDS_SWITCH_CANCELLED, "转换取消"},
    {IDS_FAILURE_ADVICE, "请确保游戏处于关闭状态，检查网络并重启计算机后重试"},
    {IDS_BRANCH_UNAVAILABLE, "资源暂未开放"},
    {IDS_CONFIRM_TO_PLAY, "点击确定开始游戏"},
    {IDS_GAME_RUNNING, "请先关闭游戏再运行工具。"},
    {IDS_SWITCH_DONE, "转换已完成！"},
    {IDS_SWITCHING_TO, "正在转换为"},
};

static_assert(std::is_sorted(std::begin(kTable), std::end(kTable),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string_view LoadText(int id) {
  const auto it = std::lower_bound(std::begin(kTable), std::end(kTable), id,
                                   [](const Entry& entry, int wanted) { return entry.id < wanted; });
  return it != std::end(kTable) && it->id == id ? it->text : std::string_view();
}

}  // namespace Arvendel
