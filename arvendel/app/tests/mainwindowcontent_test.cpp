#include "arvendel/app/viewmodel/mainwindowcontent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Arvendel::ViewModel {
namespace {

// Builds branches from id and name pairs. The id fills the first two fields and the path is the
// same for all, as these tests look at ids and names alone.
std::vector<Quovera::BranchInfo> Targets(std::initializer_list<std::pair<const char*, const char*>> branches) {
  std::vector<Quovera::BranchInfo> targets;
  for (const auto& [id, name] : branches) targets.push_back({id, id, name, "/x.yaml"});
  return targets;
}

TEST(MainWindowContentTest, LongPathsAreShortenedToBothEnds) {
  const std::string thirty = "/games/vortana/client/version";
  ASSERT_EQ(thirty.size() + 1, 30u);
  EXPECT_EQ(ShortenedPath(thirty + "1"), thirty + "1");
  EXPECT_EQ(ShortenedPath(thirty + "12"), "/games/vortana...ient/version12");
  EXPECT_EQ(ShortenedPath("/游戏/客户端/正式服/版本/目录/一二三四五六七八九十一二三四五六七八"),
            "/游戏/客户端/正式服/版本...五六七八九十一二三四五六七八");
  EXPECT_EQ(ShortenedPath(""), "");
  // A byte outside any UTF-8 sequence is a character of its own.
  EXPECT_EQ(ShortenedPath("\xff" + thirty + "1"), "\xff" + thirty.substr(0, 13) + "..." + (thirty + "1").substr(16));
}

TEST(MainWindowContentTest, BeforeTheFirstDetectionTheWindowInitialises) {
  const MainWindowContent content = InitialContent(true);
  EXPECT_TRUE(content.versionVisible);
  EXPECT_EQ(content.versionText, "正在初始化...");
  EXPECT_FALSE(content.warningVisible);
  EXPECT_FALSE(content.switchEnabled);
  EXPECT_FALSE(content.path);
  EXPECT_TRUE(content.rows.empty());
}

TEST(MainWindowContentTest, TheInternalEditionOffersOneRowPerTargetTheFirstSelected) {
  const MainWindowContent content = ContentAfterDetection(
      true, true, "正式服", "3.1.2.7", "/games/vortana",
      Targets({{"vortana-internal", "内部服"}, {"vortana-test", "测试服"}, {"vortana-x", "X"}}));
  EXPECT_TRUE(content.internalLayout);
  EXPECT_EQ(content.versionText, "正式服 v3.1.2.7");
  EXPECT_FALSE(content.warningVisible);
  EXPECT_TRUE(content.switchEnabled);
  EXPECT_TRUE(content.repairEnabled);
  EXPECT_EQ(content.path, std::string("/games/vortana"));
  EXPECT_TRUE(content.targetsVisible);
  EXPECT_EQ(content.targetCaption, "目标版本");
  ASSERT_EQ(content.rows.size(), 3u);
  EXPECT_EQ(content.rows[0].id, "vortana-internal");
  EXPECT_EQ(content.rows[0].name, "内部服");
  EXPECT_TRUE(content.rows[0].selected);
  EXPECT_FALSE(content.rows[1].selected);
  EXPECT_FALSE(content.rows[2].selected);
  EXPECT_EQ(content.switchText, "");
}

TEST(MainWindowContentTest, ThePublicEditionNamesTheFirstTargetOnTheButton) {
  const MainWindowContent content = ContentAfterDetection(false, true, "正式服", "3.1.2.7", "/games/vortana",
                                                          Targets({{"vortana-test", "测试服"}, {"vortana-x", "X"}}));
  EXPECT_FALSE(content.internalLayout);
  EXPECT_FALSE(content.path);
  EXPECT_TRUE(content.rows.empty());
  EXPECT_FALSE(content.targetsVisible);
  EXPECT_EQ(content.switchText, "转为测试服");
  EXPECT_TRUE(content.switchEnabled);
}

TEST(MainWindowContentTest, WithoutTargetsNothingCanBeStarted) {
  const MainWindowContent publicEdition = ContentAfterDetection(false, true, "正式服", "3.1.2.7", "/g", {});
  EXPECT_EQ(publicEdition.switchText, "转为");
  EXPECT_FALSE(publicEdition.switchEnabled);
  const MainWindowContent internalEdition = ContentAfterDetection(true, true, "正式服", "3.1.2.7", "/g", {});
  EXPECT_FALSE(internalEdition.targetsVisible);
  EXPECT_FALSE(internalEdition.switchEnabled);
}

TEST(MainWindowContentTest, WithoutAClientTheWarningShowsAndTheFolderCanBeChosen) {
  for (bool internalEdition : {true, false}) {
    const MainWindowContent content =
        ContentAfterDetection(internalEdition, false, "", "", "/ignored", Targets({{"vortana-test", "测试服"}}));
    EXPECT_FALSE(content.versionVisible);
    EXPECT_TRUE(content.warningVisible);
    EXPECT_EQ(content.warningText, "未检测到游戏客户端！");
    EXPECT_FALSE(content.switchEnabled);
    EXPECT_FALSE(content.repairEnabled);
    // The internal edition keeps its browse button, over an empty path.
    EXPECT_EQ(content.path, internalEdition ? std::optional<std::string>("") : std::nullopt);
  }
}

}  // namespace
}  // namespace Arvendel::ViewModel
