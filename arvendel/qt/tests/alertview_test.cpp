// What the alert makes of its one- and two-line messages, and a screenshot of each
// message the program shows.
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>

#include "qtalertview.h"
#include "skinnedwindows.h"
#include "windowtesting.h"

namespace Arvendel::View {
namespace {

// Drives the alert through its view model and reads the result back from the real window. The
// fixture creates the alert on the base window of the skinned windows; Get and Window then look
// its controls up through the same factory, so a Show call on the model is visible in the labels
// at once. Within a test all messages go to one alert, so each also has to replace what the
// message before it left.
class AlertViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_model = m_windows.Factory().MakeAlertViewModel();
    // A fatal failure in SetUp keeps the test body from running, so no test looks for controls of
    // an alert that was not created.
    ASSERT_TRUE(m_model->Create(m_windows.Base()));
  }

  template <class Control = QWidget>
  Control& Get(const char* name) {
    return test::ControlOf<Control>(m_windows.Factory().Alert()->Window(), name);
  }
  QWidget& Window() { return *m_windows.Factory().Alert()->Window().Widget(); }

  // Declared before the model, so the test lets go of the model first and the windows are
  // destroyed after it.
  test::SkinnedWindows m_windows;
  std::shared_ptr<ViewModel::AlertViewModel> m_model;
};

TEST_F(AlertViewTest, ALineAloneSitsLowerThanTheFirstOfTwo) {
  m_model->ShowTexts("转换失败", "请确保游戏处于关闭状态，检查网络并重启计算机后重试", false,
                     AlertMode::kAfterFailure);
  EXPECT_TRUE(Window().isVisible());
  EXPECT_EQ(Get<QLabel>("title_txt").text(), QString("Vortana 工具包"));
  // With two lines the first spans y 64 to 84 and the second starts at 91, which leaves 7 pixels
  // between them.
  EXPECT_EQ(Get("desc_txt").geometry(), QRect(10, 64, 280, 20));
  EXPECT_TRUE(Get("desc1_txt").isVisible());
  EXPECT_EQ(Get("desc1_txt").geometry(), QRect(10, 91, 280, 40));
  EXPECT_EQ(Get<QLabel>("desc1_txt").text(), QString("请确保游戏处于关闭状态，检查网络并重启计算机后重试"));

  m_model->ShowMessage("转换取消", AlertMode::kAfterFailure);
  EXPECT_EQ(Get<QLabel>("title_txt").text(), QString("提示信息"));
  EXPECT_EQ(Get<QLabel>("desc_txt").text(), QString("转换取消"));
  // Alone, the line moves from y 64 to 80, 16 pixels lower; its size stays the same.
  EXPECT_EQ(Get("desc_txt").geometry(), QRect(10, 80, 280, 20));
  EXPECT_FALSE(Get("desc1_txt").isVisible());
  EXPECT_EQ(Window().size(), QSize(300, 190));
}

TEST_F(AlertViewTest, EachMessageOfTheProgramFitsTheAlert) {
  struct Case {
    const char* screenshot;
    void (*show)(ViewModel::AlertViewModel&);
    const char* title;
    const char* desc;
    const char* desc1;  // nullptr: one line
  };
  // One-line and two-line messages are mixed on purpose of the check below: the second line has to
  // vanish for the cancelled message and come back for the next one.
  const Case cases[] = {
      {"alert-success", [](ViewModel::AlertViewModel& alert) { alert.ShowSuccess(); }, "Vortana 工具包", "转换已完成！",
       "点击确定开始游戏"},
      {"alert-failure", [](ViewModel::AlertViewModel& alert) { alert.ShowFailure(); }, "Vortana 工具包", "转换失败",
       "请确保游戏处于关闭状态，检查网络并重启计算机后重试"},
      {"alert-cancelled",
       [](ViewModel::AlertViewModel& alert) { alert.ShowMessage("转换取消", AlertMode::kAfterFailure); }, "提示信息",
       "转换取消", nullptr},
      {"alert-unavailable",
       [](ViewModel::AlertViewModel& alert) {
         // The third argument chooses the title: true gives the general notice title here, where
         // false in the test above gives the product's name.
         alert.ShowTexts("转换失败", "资源暂未开放", true, AlertMode::kAfterFailure);
       },
       "提示信息", "转换失败", "资源暂未开放"},
      {"alert-game-running",
       [](ViewModel::AlertViewModel& alert) { alert.ShowMessage("请先关闭游戏再运行工具。", AlertMode::kNone); },
       "提示信息", "请先关闭游戏再运行工具。", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.screenshot);
    test.show(*m_model);
    EXPECT_TRUE(Window().isVisible());
    EXPECT_EQ(Get<QLabel>("title_txt").text(), QString(test.title));
    EXPECT_EQ(Get<QLabel>("desc_txt").text(), QString(test.desc));
    // isVisible also depends on the window being shown, which the check above has established.
    EXPECT_EQ(Get("desc1_txt").isVisible(), test.desc1 != nullptr);
    if (test.desc1 != nullptr) {
      EXPECT_EQ(Get<QLabel>("desc1_txt").text(), QString(test.desc1));
    }
    test::SaveScreenshot(Window(), test.screenshot);
  }
}

}  // namespace
}  // namespace Arvendel::View
