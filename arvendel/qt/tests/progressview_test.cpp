// What the progress window makes of reset, updates and status texts, and a screenshot
// of every stage of a switch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <string>

#include "arvendel/app/switchprogressstep.h"
#include "progressrecord.h"
#include "qtprogressview.h"
#include "qttext.h"
#include "skinnedwindows.h"
#include "skinprogressbar.h"
#include "windowtesting.h"

namespace Arvendel::View {
namespace {

// Drives the progress window through its own calls and reads the outcome back from the controls
// found by name in the skin. The fixture creates and shows the window before each test, so a test
// starts in the state that creation leaves. The view is built from the factory inside m_windows,
// so m_windows must be declared first and is destroyed last. One test follows reset, update and
// status text in turn; the other feeds progress records through StepForProgress as a switch would.
class ProgressViewTest : public ::testing::Test {
 protected:
  ProgressViewTest() : m_view(m_windows.Factory().Skins(), m_windows.Factory().Exit()) {}
  void SetUp() override {
    ASSERT_TRUE(m_view.Create(m_windows.Base()));
    // Qt reports a child as visible only while its window is shown, so the visibility checks
    // depend on this call.
    m_view.Show(true);
  }

  template <class Control = QWidget>
  Control& Get(const char* name) {
    return test::ControlOf<Control>(m_view.Window(), name);
  }
  QWidget& Window() { return *m_view.Window().Widget(); }

  test::SkinnedWindows m_windows;
  QtProgressView m_view;
};

TEST_F(ProgressViewTest, AResetHidesTheBarAndThePercentageUntilTheFirstUpdate) {
  EXPECT_EQ(Get<QLabel>("title_txt").text(), QString("Vortana 工具包"));
  auto& bar = Get<SkinProgressBar>("progress");
  EXPECT_EQ(bar.BackgroundColour().rgba(), 0xFF2F2F2Fu);
  EXPECT_EQ(bar.BorderColour().rgba(), 0xFF3E3E3Eu);
  EXPECT_EQ(bar.BorderWidth(), 1);
  EXPECT_EQ(bar.ForegroundImage().name, QString("progress/progress.png"));
  EXPECT_FALSE(bar.ForegroundImage().image.isNull());

  const auto expectReset = [&] {
    EXPECT_FALSE(bar.isVisible());
    EXPECT_EQ(bar.minimum(), 0);
    EXPECT_EQ(bar.maximum(), 0);
    EXPECT_EQ(bar.value(), 0);
    EXPECT_FALSE(Get("percent_txt").isVisible());
    EXPECT_EQ(Get<QLabel>("intro_txt").text(), QString("正在初始化..."));
  };
  expectReset();
  test::SaveScreenshot(Window(), "progress-reset");

  m_view.Update("正在转换为测试服: 初始化...", 1);
  EXPECT_TRUE(bar.isVisible());
  EXPECT_EQ(bar.maximum(), 100);
  EXPECT_EQ(bar.value(), 1);
  EXPECT_TRUE(Get("percent_txt").isVisible());
  EXPECT_EQ(Get<QLabel>("percent_txt").text(), QString("1%"));

  // A status text alone leaves the bar and the percentage as they are.
  m_view.Update("正在转换为测试服: 正在下载...", 50);
  m_view.ShowStatus("正在转换为测试服: 正在取消...");
  EXPECT_EQ(Get<QLabel>("intro_txt").text(), QString("正在转换为测试服: 正在取消..."));
  EXPECT_EQ(bar.value(), 50);
  EXPECT_EQ(Get<QLabel>("percent_txt").text(), QString("50%"));

  m_view.Reset();
  expectReset();
}

TEST_F(ProgressViewTest, EveryStageShowsItsTextAndPercentage) {
  const std::string prefix = "正在转换为测试服: ";
  struct Case {
    const char* screenshot;
    Quovera::SwitchProgress record;
    int percent;  // -1: status text only
  };
  const Case cases[] = {
      {"progress-0-initializing", test::ProgressRecord(0), 1},
      {"progress-1-comparing", test::ProgressRecord(1), 10},
      {"progress-2-compared", test::ProgressRecord(2), 20},
      {"progress-3-downloading", test::ProgressRecord(3, 200, 100), 50},
      {"progress-4-downloaded", test::ProgressRecord(4), 80},
      {"progress-5-installing", test::ProgressRecord(5), 85},
      {"progress-6-installed", test::ProgressRecord(6), 90},
      {"progress-7-completed", test::ProgressRecord(7), 100},
      {"progress-9-cancelling", test::ProgressRecord(9), -1},
  };
  int barValue = 0;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.screenshot);
    const ProgressStep step = StepForProgress(test.record);
    const std::string text = prefix + std::string(LoadText(step.textId));
    if (step.kind == ProgressStep::Kind::kUpdate) {
      m_view.Update(text, step.percent);
      barValue = step.percent;
    } else {
      ASSERT_EQ(step.kind, ProgressStep::Kind::kStatus);
      m_view.ShowStatus(text);
    }
    EXPECT_EQ(Get<QLabel>("intro_txt").text(), ToQString(text));
    EXPECT_EQ(Get<QProgressBar>("progress").value(), barValue);
    EXPECT_EQ(Get<QLabel>("percent_txt").text(), QString::number(barValue) + "%");
    if (test.percent >= 0) {
      EXPECT_EQ(barValue, test.percent);
    }
    test::SaveScreenshot(Window(), test.screenshot);
  }
}

}  // namespace
}  // namespace Arvendel::View
