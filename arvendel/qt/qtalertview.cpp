/*
 * Shows an alert's texts in a skinned window and passes the confirm click to the view model and
 * close requests to the program's exit. Controls are looked up by their names in the skin, so they
 * can be connected only after the window has been created.
 */
#include "qtalertview.h"

#include <QLabel>
#include <QPushButton>

#include "arvendel/app/uimanager.h"
#include "qtbasewnd.h"
#include "qttext.h"

namespace Arvendel::View {
namespace {

// Where the lines sit: the first one lower when it is alone.
const QRect kFirstLineAlone{10, 80, 280, 20};
// This line ends at 64 + 20 = 84, leaving 7 pixels before the second one at 91.
const QRect kFirstLineOfTwo{10, 64, 280, 20};
const QRect kSecondLine{10, 91, 280, 40};

void Place(QWidget& control, const QRect& place) {
  control.setFixedSize(place.size());
  control.move(place.topLeft());
}

}  // namespace

// Until Bind has set the view model, a close request does nothing.
QtAlertView::QtAlertView(SkinLoader& skins, ProgramExit& exit)
    : m_exit(exit), m_window(skins, kSpec, [this] {
        if (m_viewModel != nullptr) m_exit.Request(m_viewModel->Manager());
      }) {}

bool QtAlertView::Create(BaseWindow& owner) {
  if (!m_window.Create(OwnerWidget(owner))) return false;
  InitControls();
  return true;
}

void QtAlertView::InitControls() {
  if (auto* confirm = m_window.Find<QPushButton>("confirm_btn")) {
    // Bind must come before the first click.
    QObject::connect(confirm, &QPushButton::clicked, [this] { m_viewModel->OnConfirm(); });
  }
}

void QtAlertView::SetTexts(const std::string& title, const std::string& desc,
                           const std::optional<std::string>& desc1) {
  auto* first = m_window.Find<QLabel>("desc_txt");
  auto* second = m_window.Find<QLabel>("desc1_txt");
  // The lines change only when the skin has both labels; the title is set independently.
  if (first != nullptr && second != nullptr) {
    first->setText(ToQString(desc));
    if (desc1) {
      second->setText(ToQString(*desc1));
      second->show();
      Place(*second, kSecondLine);
      Place(*first, kFirstLineOfTwo);
    } else {
      second->hide();
      Place(*first, kFirstLineAlone);
    }
  }
  if (auto* titleText = m_window.Find<QLabel>("title_txt")) titleText->setText(ToQString(title));
}

}  // namespace Arvendel::View
