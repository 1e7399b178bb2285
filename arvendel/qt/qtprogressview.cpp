#include "qtprogressview.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "arvendel/app/uimanager.h"
#include "qtbasewnd.h"
#include "qttext.h"
#include "skinprogressbar.h"

namespace Arvendel::View {
namespace {

constexpr QRgb kBarBackground = 0xFF2F2F2F;
constexpr QRgb kBarBorder = 0xFF3E3E3E;
constexpr int kBarBorderWidth = 1;
constexpr int kBarMaximum = 100;

}  // namespace

QtProgressView::QtProgressView(SkinLoader& skins, ProgramExit& exit)
    : m_skins(skins), m_exit(exit), m_window(skins, kSpec, [this] {
        // Until Bind has supplied the view model there is no manager to pass on, so a close
        // request does nothing.
        if (m_viewModel != nullptr) m_exit.Request(m_viewModel->Manager());
      }) {}

bool QtProgressView::Create(BaseWindow& owner) {
  if (!m_window.Create(OwnerWidget(owner))) return false;
  InitControls();
  return true;
}

void QtProgressView::InitControls() {
  if (auto* title = m_window.Find<QLabel>("title_txt")) title->setText(TableText(IDS_TOOLKIT_TITLE));
  if (auto* bar = m_window.Find<SkinProgressBar>("progress")) {
    bar->SetBackgroundColour(QColor::fromRgba(kBarBackground));
    bar->SetBorder(QColor::fromRgba(kBarBorder), kBarBorderWidth);
    bar->SetForegroundImage(m_skins.Image("progress/progress.png"));
  }
  if (auto* cancel = m_window.Find<QPushButton>("cancel_btn")) {
    QObject::connect(cancel, &QPushButton::clicked, [this] { m_viewModel->OnCancel(); });
  }
  Reset();
}

void QtProgressView::Reset() {
  auto* percent = m_window.Find<QLabel>("percent_txt");
  auto* bar = m_window.Find<QProgressBar>("progress");
  auto* intro = m_window.Find<QLabel>("intro_txt");
  if (percent == nullptr || bar == nullptr || intro == nullptr) return;
  bar->setMaximum(0);
  bar->setMinimum(0);
  bar->setValue(0);
  bar->hide();
  intro->setText(TableText(IDS_INITIALISING));
  percent->hide();
}

void QtProgressView::Update(const std::string& text, int percent) {
  auto* intro = m_window.Find<QLabel>("intro_txt");
  auto* percentText = m_window.Find<QLabel>("percent_txt");
  auto* bar = m_window.Find<QProgressBar>("progress");
  if (intro == nullptr || percentText == nullptr || bar == nullptr) return;
  intro->setText(ToQString(text));
  bar->show();
  bar->setMaximum(kBarMaximum);
  bar->setValue(percent);
  percentText->show();
  percentText->setText(QString::number(percent) + QLatin1Char('%'));
}

void QtProgressView::ShowStatus(const std::string& text) {
  if (auto* intro = m_window.Find<QLabel>("intro_txt")) intro->setText(ToQString(text));
}

}  // namespace Arvendel::View
