// What the main window makes of the content its view model gives it: sizes, places,
// images, texts, visibility and the branch rows, for both editions.
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "elidedlabel.h"
#include "qtmainview.h"
#include "skinnedwindows.h"
#include "skinpanel.h"
#include "skinradio.h"
#include "windowtesting.h"

namespace Arvendel::View {
namespace {

using ViewModel::ContentAfterDetection;
using ViewModel::InitialContent;
using ViewModel::MainWindowContent;

// Feeds the main window content built by the view model's own functions and checks the controls
// that result. Targets builds branch lists for that content, using the id as the key too, since
// the tests look at ids and display names alone. A test renders content into the view of the
// fixture, shows the window where visibility matters, and reads controls by name. Rendering again
// updates the same window but rebuilds its branch rows, so widgets taken from Rows are good until
// the next Render.
std::vector<Quovera::BranchInfo> Targets(std::initializer_list<std::pair<const char*, const char*>> branches) {
  std::vector<Quovera::BranchInfo> targets;
  for (const auto& [id, name] : branches) targets.push_back({id, id, name, "/x.yaml"});
  return targets;
}

// The order matters: the first entry is the row selected at the start in the internal edition, and
// the one the public button names.
const std::vector<Quovera::BranchInfo> kThreeTargets =
    Targets({{"vortana-internal", "内部服"}, {"vortana-test", "测试服"}, {"vortana-trial", "体验服"}});
constexpr const char* kGame = "/games/vortana";

class MainViewTest : public ::testing::Test {
 protected:
  void SetUp() override { MakeView(); }

  // A new main window, as each program run has one (its edition never changes).
  void MakeView() {
    m_viewObject = std::make_unique<QtMainView>(m_windows.Factory().Skins(), m_windows.Factory().Exit());
    ASSERT_TRUE(m_viewObject->Create(m_windows.Base()));
  }
  template <class Control = QWidget>
  Control& Get(const char* name) {
    return test::ControlOf<Control>(m_viewObject->Window(), name);
  }
  QtMainView& View() { return *m_viewObject; }
  QWidget& Window() { return *m_viewObject->Window().Widget(); }
  // Direct children only, so the button and label inside a row are not counted as rows.
  QList<QWidget*> Rows() { return Get("branches_hl").findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

  // Declared first and so destroyed last: the view is built from this factory's skins and exit
  // object and created on its base window.
  test::SkinnedWindows m_windows;
  std::unique_ptr<QtMainView> m_viewObject;
};

// Everything the code sizes and places, for one edition.
struct Layout {
  QSize window;
  int pictureHeight;
  QString picture;
  QRect separator;
  QRect switchButton;
};
// The button is centred in the window: (368 - 168) / 2 = 100. It ends at y 220, 32 pixels above
// the bottom edge.
const Layout kPublic{{368, 252}, 104, "main/pic.png", {0, 146, 368, 1}, {100, 178, 168, 42}};
// The picture is 100 pixels taller than in the public edition, and the separator and button move
// down by the same 100. The window itself grows by 164, which adds 64 pixels below the button.
const Layout kInternal{{368, 416}, 204, "main/pic2.png", {0, 246, 368, 1}, {100, 278, 168, 42}};

TEST_F(MainViewTest, EachStateOfEachEditionHasTheEditionsSizesPlacesAndTexts) {
  struct Case {
    const char* screenshot;
    MainWindowContent content;
    const Layout& layout;
    bool versionShown;
    const char* shownText;  // the version or the warning
    bool switchEnabled;
    const char* path;  // nullptr: no folder row
    int rows;
  };
  // The first argument of both content functions is the edition, true for internal; the second of
  // ContentAfterDetection says whether a client was found. The public cases receive three targets
  // as well, yet expect no rows.
  const Case cases[] = {
      {"main-public-initialising", InitialContent(false), kPublic, true, "正在初始化...", false, nullptr, 0},
      {"main-public-ready", ContentAfterDetection(false, true, "正式服", "3.1.2.7", kGame, kThreeTargets), kPublic,
       true, "正式服 v3.1.2.7", true, nullptr, 0},
      {"main-public-noclient", ContentAfterDetection(false, false, "", "", "", kThreeTargets), kPublic, false,
       "未检测到游戏客户端！", false, nullptr, 0},
      {"main-internal-initialising", InitialContent(true), kInternal, true, "正在初始化...", false, nullptr, 0},
      {"main-internal-ready", ContentAfterDetection(true, true, "正式服", "3.1.2.7", kGame, kThreeTargets), kInternal,
       true, "正式服 v3.1.2.7", true, kGame, 3},
      // Without a client the browse button stays, to pick the game folder, and every branch is offered.
      {"main-internal-noclient", ContentAfterDetection(true, false, "", "", "", kThreeTargets), kInternal, false,
       "未检测到游戏客户端！", false, "", 3},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.screenshot);
    // The cases switch edition, and a view keeps one edition for its lifetime, so each case gets a
    // view of its own.
    MakeView();
    View().Render(test.content);
    // A control counts as visible only when its window is shown as well; without this the checks
    // for visible controls would fail whatever was rendered.
    View().Show(true);
    EXPECT_EQ(Window().size(), test.layout.window);
    EXPECT_EQ(Get("main_vl").size(), test.layout.window);
    EXPECT_EQ(Get("section1_vl").geometry(), QRect(0, 0, 368, test.layout.pictureHeight));
    EXPECT_EQ(Get<SkinPanel>("section1_vl").BackgroundName(), test.layout.picture);
    EXPECT_EQ(Get("seperator2").geometry(), test.layout.separator);
    EXPECT_EQ(Get("switch_btn").geometry(), test.layout.switchButton);
    EXPECT_EQ(Get<QLabel>("title_txt").text(), QString("Vortana 工具包"));

    QLabel& shown = Get<QLabel>(test.versionShown ? "version_txt" : "warning_txt");
    EXPECT_TRUE(shown.isVisible());
    EXPECT_EQ(shown.text(), QString(test.shownText));
    // The version and the warning exclude each other: exactly one of them shows.
    EXPECT_FALSE(Get(test.versionShown ? "warning_txt" : "version_txt").isVisible());
    EXPECT_EQ(Get("switch_btn").isEnabled(), test.switchEnabled);
    EXPECT_FALSE(Get("repair_btn").isVisible());
    // The repair button stays hidden in each of these states, but its enabled state still follows
    // the switch button's.
    EXPECT_EQ(Get("repair_btn").isEnabled(), test.switchEnabled);
    // Only the internal text is fixed; the public one depends on the targets and has its own test
    // below.
    if (test.layout.window == kInternal.window) {
      EXPECT_EQ(Get<QPushButton>("switch_btn").text(), QString("开始转换"));
    }

    // A null path and an empty one differ: null means no folder row at all, while the empty path
    // of the internal edition without a client still shows the row and its browse button.
    EXPECT_EQ(Get("path_txt").isVisible(), test.path != nullptr);
    EXPECT_EQ(Get("browse_btn").isVisible(), test.path != nullptr);
    EXPECT_EQ(Get("browse_btn").isEnabled(), test.path != nullptr);
    if (test.path != nullptr) {
      EXPECT_EQ(Get<QLabel>("path_txt").text(), QString(test.path));
    }

    EXPECT_EQ(Get("branches_hl").isVisible(), test.rows > 0);
    EXPECT_EQ(Get("target_txt").isVisible(), test.rows > 0);
    EXPECT_EQ(Get<QLabel>("target_txt").text(), QString("目标版本"));
    EXPECT_EQ(Rows().size(), test.rows);

    // Texts centred in the public edition; left-aligned and free to wrap in the internal one.
    for (const char* name : {"version_txt", "current_txt", "warning_txt"}) {
      // alignment also carries the vertical flags, which the mask removes before the comparison.
      const Qt::Alignment horizontal = Get<QLabel>(name).alignment() & Qt::AlignHorizontal_Mask;
      if (test.layout.window == kPublic.window) {
        EXPECT_EQ(horizontal, Qt::AlignHCenter) << name;
      } else {
        EXPECT_EQ(horizontal, Qt::AlignLeft) << name;
        EXPECT_TRUE(Get<QLabel>(name).wordWrap()) << name;
      }
    }
    test::SaveScreenshot(Window(), test.screenshot);
  }
}

TEST_F(MainViewTest, TheInternalEditionShowsOneRowPerTargetTheFirstSelected) {
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7", kGame, kThreeTargets));
  View().Show(true);
  const QList<QWidget*> rows = Rows();
  ASSERT_EQ(rows.size(), 3);
  const char* const ids[] = {"vortana-internal", "vortana-test", "vortana-trial"};
  const char* const names[] = {"内部服", "测试服", "体验服"};
  std::vector<SkinRadio*> radios;
  for (qsizetype i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    // Rows are 72 pixels apart: 0, 72 and 144.
    EXPECT_EQ(rows[i]->pos(), QPoint(static_cast<int>(72 * i), 0));
    // The option button first, then the label.
    ASSERT_EQ(rows[i]->layout()->count(), 2);
    auto* radio = qobject_cast<SkinRadio*>(rows[i]->layout()->itemAt(0)->widget());
    auto* label = qobject_cast<ElidedLabel*>(rows[i]->layout()->itemAt(1)->widget());
    ASSERT_NE(radio, nullptr);
    ASSERT_NE(label, nullptr);
    radios.push_back(radio);
    EXPECT_EQ(radio->size(), QSize(24, 24));
    // Only the first row starts selected, without a click.
    EXPECT_EQ(radio->isChecked(), i == 0);
    EXPECT_EQ(radio->UserData(), QString(ids[i]));
    EXPECT_EQ(radio->NormalImage().name, QString("main/radio_normal.png"));
    EXPECT_EQ(radio->SelectedImage().name, QString("main/radio_selected.png"));
    EXPECT_EQ(radio->HotImage().name, QString("main/radio_hover.png"));
    // The name alone would not show that the image was really loaded; a null pixmap would.
    EXPECT_FALSE(radio->NormalImage().image.isNull());
    EXPECT_EQ(radio->group()->objectName(), QString("gp"));
    EXPECT_EQ(label->text(), QString(names[i]));
    // text is the full name and ShownText what is drawn after eliding; they agree here because
    // these names fit.
    EXPECT_EQ(label->ShownText(), QString(names[i]));
    // The value is laid out as alpha, red, green, blue: fully opaque, with 0xEF in each colour.
    EXPECT_EQ(label->TextColour().rgba(), 0xFFEFEFEFu);
    // Qt's order is left, top, right, bottom, so the text sits 2 pixels lower.
    EXPECT_EQ(label->contentsMargins(), QMargins(0, 2, 0, 0));
  }
  // One group: choosing a row clears the others.
  radios[2]->click();
  EXPECT_FALSE(radios[0]->isChecked());
  EXPECT_TRUE(radios[2]->isChecked());
  test::SaveScreenshot(Window(), "main-internal-ready-third-chosen");

  // The next detection rebuilds the rows.
  View().Render(ContentAfterDetection(true, true, "内部服", "0.9.1.1", kGame, Targets({{"vortana-live", "正式服"}})));
  // Asked for anew, since rows and radios still point at widgets of the earlier render. The old
  // rows have to be gone already, as no events are processed in between, and the choice of the
  // third row must not carry over.
  ASSERT_EQ(Rows().size(), 1);
  EXPECT_TRUE(qobject_cast<SkinRadio*>(Rows()[0]->layout()->itemAt(0)->widget())->isChecked());
}

TEST_F(MainViewTest, ALongBranchNameEndsInAnEllipsisWithinItsRow) {
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7", kGame,
                                      Targets({{"vortana-long", "非常非常长的分支名称"}, {"vortana-test", "测试服"}})));
  View().Show(true);
  auto* label = qobject_cast<ElidedLabel*>(Rows()[0]->layout()->itemAt(1)->widget());
  ASSERT_NE(label, nullptr);
  // 24 of the 72 pixels go to the option button, which leaves the label at most 48.
  EXPECT_LE(Rows()[0]->width(), 72);
  EXPECT_TRUE(label->ShownText().endsWith(QChar(0x2026))) << label->ShownText().toStdString();
  // chopped(1) removes the ellipsis, a single character; what remains has to be the beginning of
  // the name, so the cut is at the end and not in the middle.
  EXPECT_TRUE(QString("非常非常长的分支名称").startsWith(label->ShownText().chopped(1)));
  test::SaveScreenshot(Window(), "main-internal-ready-long-name");
}

TEST_F(MainViewTest, GameFoldersOfMoreThanThirtyCharactersAreShortened) {
  const std::string thirty = "/games/vortana/client/version1";
  // Guards the boundary: exactly 30 characters stay whole, and the 31 of the second path are
  // shortened.
  ASSERT_EQ(thirty.size(), 30u);
  View().Show(true);
  // The reference stays in use across the renders below: unlike the rows, this label is kept and
  // gets a new text.
  auto& path = Get<ElidedLabel>("path_txt");
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7", thirty, kThreeTargets));
  EXPECT_EQ(path.text(), QString::fromStdString(thirty));
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7", thirty + "2", kThreeTargets));
  // The first 14 and the last 14 characters stay, and three dots replace the rest. Of these 31
  // characters only "/cl" gives way, so the result is 31 long again.
  EXPECT_EQ(path.text(), QString("/games/vortana...ient/version12"));
  EXPECT_EQ(path.ShownText(), path.text()) << "a shortened Latin path fits the row";
  test::SaveScreenshot(Window(), "main-internal-ready-31-character-path");

  // Wide characters: the shortened path is still wider than the row, which then cuts its
  // middle too, so that both ends stay in sight.
  const QString shortened("/游戏/客户端/正式服/版本...五六七八九十一二三四五六七八");
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7",
                                      "/游戏/客户端/正式服/版本/目录/一二三四五六七八九十一二三四五六七八",
                                      kThreeTargets));
  // The same rule applied to 36 characters: 14 at each end stay. It counts characters and not
  // UTF-8 bytes, of which each Chinese character here takes three.
  EXPECT_EQ(path.text(), shortened);
  const QString shown = path.ShownText();
  // The label cuts with the single character U+2026, while the shortened path contains three full
  // stops, so this finds the label's cut and not the earlier one.
  const qsizetype cut = shown.indexOf(QChar(0x2026));
  // Greater than 0 rejects both a missing ellipsis, which gives -1, and one that leaves nothing of
  // the beginning.
  ASSERT_GT(cut, 0) << shown.toStdString();
  EXPECT_TRUE(shortened.startsWith(shown.left(cut))) << shown.toStdString();
  EXPECT_TRUE(shortened.endsWith(shown.mid(cut + 1))) << shown.toStdString();
  // Measured with the label's own font, the elided text has to fit the space inside its margins.
  EXPECT_LE(path.fontMetrics().horizontalAdvance(shown), path.contentsRect().width());
  test::SaveScreenshot(Window(), "main-internal-ready-long-path");
}

TEST_F(MainViewTest, ThePublicButtonNamesTheFirstTargetAndStandsAloneWithoutTargets) {
  View().Render(ContentAfterDetection(false, true, "正式服", "3.1.2.7", kGame, kThreeTargets));
  EXPECT_EQ(Get<QPushButton>("switch_btn").text(), QString("转为内部服"));
  EXPECT_TRUE(Get("switch_btn").isEnabled());
  EXPECT_TRUE(Rows().empty());

  View().Render(ContentAfterDetection(false, true, "正式服", "3.1.2.7", kGame, {}));
  // Without a target only the fixed beginning of the text is left, and the button is disabled
  // although a client was found.
  EXPECT_EQ(Get<QPushButton>("switch_btn").text(), QString("转为"));
  EXPECT_FALSE(Get("switch_btn").isEnabled());
  View().Show(true);
  test::SaveScreenshot(Window(), "main-public-ready-no-targets");

  // The internal edition keeps the skin's text, and without targets shows no rows.
  View().Render(ContentAfterDetection(true, true, "正式服", "3.1.2.7", kGame, {}));
  // The window has been shown above, so the two visibility checks that follow depend on the
  // rendered content and not on a hidden window.
  EXPECT_FALSE(Get("switch_btn").isEnabled());
  EXPECT_FALSE(Get("branches_hl").isVisible());
  EXPECT_FALSE(Get("target_txt").isVisible());
}

}  // namespace
}  // namespace Arvendel::View
