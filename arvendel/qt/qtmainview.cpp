#include "qtmainview.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "arvendel/app/uimanager.h"
#include "elidedlabel.h"
#include "qtbasewnd.h"
#include "qttext.h"
#include "skinpanel.h"
#include "skinradio.h"

namespace Arvendel::View {
namespace {

// Sizes and places of the two editions' main windows.
struct MainLayout {
  QSize window;
  int pictureHeight;
  const char* picture;
  QPoint separator;
  QPoint switchButton;
};
constexpr int kWidth = 368;
const MainLayout kPublicLayout{{kWidth, 252}, 104, "main/pic.png", {0, 146}, {100, 178}};
// The picture is 100 pixels taller than in the public layout (204 against 104), so the separator
// and the button sit 100 lower. The window grows by 164, which leaves 64 more below them.
const MainLayout kInternalLayout{{kWidth, 416}, 204, "main/pic2.png", {0, 246}, {100, 278}};
const QSize kSeparatorSize{kWidth, 1};
// At x 100 this width centres the button: 100 + 168 + 100 = 368, the window's width. A change to
// one needs the others changed too.
const QSize kSwitchButtonSize{168, 42};

// Branch rows: an option button of this size, then the branch's name.
const QSize kRadioSize{24, 24};
constexpr QRgb kRowTextColour = 0xFFEFEFEF;
const QMargins kRowTextPadding{0, 2, 0, 0};
constexpr const char* kRadioGroup = "gp";

// Takes null, as do the helpers below, so callers can pass the result of a lookup without testing
// it.
void SetVisible(QWidget* control, bool visible) {
  if (control != nullptr) control->setVisible(visible);
}

void SetEnabled(QWidget* control, bool enabled) {
  if (control != nullptr) control->setEnabled(enabled);
}

void SetText(QLabel* label, const QString& text) {
  if (label != nullptr) label->setText(text);
}

void Place(QWidget* control, QPoint position, QSize fixedSize) {
  if (control == nullptr) return;
  control->setFixedSize(fixedSize);
  control->move(position);
}

}  // namespace

QtMainView::QtMainView(SkinLoader& skins, ProgramExit& exit)
    : m_skins(skins), m_exit(exit), m_window(skins, kSpec, [this] {
        if (m_viewModel != nullptr) m_exit.Request(m_viewModel->Manager());
      }) {}

bool QtMainView::Create(BaseWindow& owner) {
  // InitControls uses the window without a test, so it may run only after the skin has loaded.
  if (!m_window.Create(OwnerWidget(owner))) return false;
  InitControls();
  return true;
}

void QtMainView::InitControls() {
  QWidget* window = m_window.Widget();
  window->resize(kPublicLayout.window);
  SetText(m_window.Find<QLabel>("title_txt"), TableText(IDS_TOOLKIT_TITLE));
  auto* version = m_window.Find<QLabel>("version_txt");
  SetVisible(version, true);
  SetText(version, TableText(IDS_INITIALISING));
  SetVisible(m_window.Find<QWidget>("warning_txt"), false);
  SetVisible(m_window.Find<QWidget>("path_txt"), false);
  SetEnabled(m_window.Find<QWidget>("browse_btn"), false);
  ClearBranches();
  auto* switchButton = m_window.Find<QPushButton>("switch_btn");
  SetEnabled(switchButton, false);
  Place(switchButton, kPublicLayout.switchButton, kSwitchButtonSize);
  auto* repair = m_window.Find<QPushButton>("repair_btn");
  SetEnabled(repair, false);
  SetVisible(repair, false);
  auto* target = m_window.Find<QLabel>("target_txt");
  SetText(target, TableText(IDS_TARGET_VERSION));
  SetVisible(target, false);
  ApplyLayout(false);

  m_branchGroup = new QButtonGroup(window);
  m_branchGroup->setObjectName(QString::fromLatin1(kRadioGroup));
  m_branchGroup->setExclusive(true);

  if (switchButton != nullptr) QObject::connect(switchButton, &QPushButton::clicked, [this] { OnSwitchClicked(); });
  if (repair != nullptr) {
    QObject::connect(repair, &QPushButton::clicked, [this] {
      if (const auto alert = m_viewModel->Manager().GetViewModel(ViewModel::AlertViewModel::kName)) alert->Show(true);
    });
  }
  if (auto* browse = m_window.Find<QPushButton>("browse_btn")) {
    QObject::connect(browse, &QPushButton::clicked, [this] { OnBrowseClicked(); });
  }
}

// Sets sizes and places for one edition. It is run again on each Render, so a window that started
// with the public layout can change to the internal one once the edition is known.
void QtMainView::ApplyLayout(bool internalEdition) {
  const MainLayout& layout = internalEdition ? kInternalLayout : kPublicLayout;
  m_window.Widget()->resize(layout.window);
  if (auto* body = m_window.Find<QWidget>("main_vl")) body->setFixedSize(layout.window);
  if (auto* picture = m_window.Find<QWidget>("section1_vl")) {
    picture->setFixedSize(kWidth, layout.pictureHeight);
    if (auto* panel = qobject_cast<SkinPanel*>(picture)) {
      const SkinImage image = m_skins.Image(layout.picture);
      panel->SetBackground(image.name, image.image);
    }
  }
  Place(m_window.Find<QWidget>("seperator2"), layout.separator, kSeparatorSize);
  Place(m_window.Find<QWidget>("switch_btn"), layout.switchButton, kSwitchButtonSize);
}

void QtMainView::Render(const ViewModel::MainWindowContent& content) {
  // Content that arrives before Create has succeeded is dropped.
  if (!m_window.Widget()) return;
  ApplyLayout(content.internalLayout);

  auto* version = m_window.Find<QLabel>("version_txt");
  SetVisible(version, content.versionVisible);
  // A hidden label keeps its old text, which is replaced before it is shown again.
  if (content.versionVisible) SetText(version, ToQString(content.versionText));
  auto* warning = m_window.Find<QLabel>("warning_txt");
  SetVisible(warning, content.warningVisible);
  if (content.warningVisible) SetText(warning, ToQString(content.warningText));
  SetEnabled(m_window.Find<QWidget>("repair_btn"), content.repairEnabled);
  auto* switchButton = m_window.Find<QPushButton>("switch_btn");
  SetEnabled(switchButton, content.switchEnabled);
  AlignTexts(content.internalLayout);

  ClearBranches();
  SetText(m_window.Find<QLabel>("target_txt"), ToQString(content.targetCaption));
  // Hidden here and shown again by AddBranch, so the caption appears only when there is at least
  // one row. The rows must therefore be added after this line.
  SetVisible(m_window.Find<QWidget>("target_txt"), false);
  SetPath(content.path);
  for (const ViewModel::BranchRow& row : content.rows) AddBranch(row);
  // The internal edition keeps the skin's button text.
  if (!content.switchText.empty() && switchButton != nullptr) switchButton->setText(ToQString(content.switchText));
}

void QtMainView::AlignTexts(bool internalEdition) {
  for (const char* name : {"version_txt", "current_txt", "warning_txt"}) {
    auto* label = m_window.Find<QLabel>(name);
    if (label == nullptr) continue;
    // Keeps the skin's vertical alignment, since setAlignment replaces both directions at once.
    const Qt::Alignment vertical = label->alignment() & Qt::AlignVertical_Mask;
    if (internalEdition) {
      // Left-aligned, and long texts wrap.
      label->setAlignment(vertical | Qt::AlignLeft);
      label->setWordWrap(true);
    } else {
      label->setAlignment(vertical | Qt::AlignHCenter);
    }
  }
}

void QtMainView::SetPath(const std::optional<std::string>& path) {
  auto* shown = m_window.Find<QLabel>("path_txt");
  auto* browse = m_window.Find<QWidget>("browse_btn");
  if (!path) {
    SetVisible(shown, false);
    SetEnabled(browse, false);
    SetVisible(browse, false);
    return;
  }
  SetVisible(shown, true);
  SetText(shown, ToQString(*path));
  SetVisible(browse, true);
  SetEnabled(browse, true);
}

void QtMainView::ClearBranches() {
  auto* branches = m_window.Find<QWidget>("branches_hl");
  if (branches == nullptr) return;
  // Deletes at once, not through deleteLater, because AddBranch counts the remaining children to
  // place its row; leftovers would push the new rows to the right. Only direct children are taken,
  // as each row deletes its own contents. A deleted option button leaves its group by itself.
  qDeleteAll(branches->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly));
  branches->hide();
}

void QtMainView::AddBranch(const ViewModel::BranchRow& branch) {
  auto* branches = m_window.Find<QWidget>("branches_hl");
  if (branches == nullptr) return;
  SetVisible(branches, true);
  SetVisible(m_window.Find<QWidget>("target_txt"), true);
  // Has to be counted before the new row is created, since that becomes a child too. With two rows
  // present the next one starts at 2 * kRowStep.
  const qsizetype rowsBefore = branches->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();

  auto* row = new QWidget(branches);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* radio = new SkinRadio(row);
  radio->setFixedSize(kRadioSize);
  radio->SetImages(m_skins.Image("main/radio_normal.png"), m_skins.Image("main/radio_selected.png"),
                   m_skins.Image("main/radio_hover.png"));
  // The branch id travels with the button, and OnSwitchClicked reads it back from there.
  radio->SetUserData(ToQString(branch.id));
  // Joining the group comes before the check mark, so that checking this button clears an earlier
  // one; if several rows are marked as selected, the last one wins.
  if (m_branchGroup) m_branchGroup->addButton(radio);
  radio->setChecked(branch.selected);

  auto* label = new ElidedLabel(ToQString(branch.name), row);
  label->SetTextColour(QColor::fromRgba(kRowTextColour));
  label->setContentsMargins(kRowTextPadding);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Gives the whole name on hover, as the label may draw it cut.
  label->setToolTip(label->text());

  // The option button must stay the first item of the layout, because OnSwitchClicked looks for it
  // at index 0. The label takes the remaining width through its stretch of 1.
  layout->addWidget(radio);
  layout->addWidget(label, 1);
  row->setGeometry(static_cast<int>(kRowStep * rowsBefore), 0, kRowStep, branches->height());
  // A child added to a window that is already visible stays hidden until it is shown explicitly.
  row->show();
}

void QtMainView::OnSwitchClicked() {
  if (m_exit.Requested()) return;
  std::optional<std::string> selected;
  if (auto* branches = m_window.Find<QWidget>("branches_hl")) {
    for (QWidget* row : branches->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
      QLayoutItem* first = row->layout() != nullptr ? row->layout()->itemAt(0) : nullptr;
      auto* radio = first != nullptr ? qobject_cast<SkinRadio*>(first->widget()) : nullptr;
      if (radio != nullptr && radio->isChecked()) {
        selected = radio->UserData().toStdString();
        break;
      }
    }
  }
  m_viewModel->OnSwitch(selected);
}

void QtMainView::OnBrowseClicked() {
  const QString start = QString::fromLatin1(kFolderDialogStart);
  const QString picked =
      QFileDialog::getExistingDirectory(m_window.Widget(), QString::fromUtf8(kFolderDialogTitle), start,
                                        QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  // A cancelled dialog leaves the start folder to detect from.
  m_viewModel->Manager().RefreshState((picked.isEmpty() ? start : picked).toStdString());
}

}  // namespace Arvendel::View
