/*
 * Builds the hidden window that owns the visible ones, and finds it again from the abstract owner.
 * A second Create keeps the existing window, and a failed one leaves the pointer null, so it can
 * be tried again.
 */
#include "qtbasewnd.h"

#include <QGuiApplication>
#include <QScreen>

namespace Arvendel::View {

// The QPointer is null if Qt has already destroyed the window, and deleting null does nothing.
QtBaseWnd::~QtBaseWnd() { delete m_window.data(); }

bool QtBaseWnd::Create() {
  if (m_window) return true;
  QWidget* window = m_skins.LoadLayout(kSkinFile);
  if (window == nullptr) return false;
  window->setWindowFlags(Qt::Window);
  window->setObjectName(QString::fromLatin1(kClassName));
  window->setWindowTitle(QString::fromLatin1(kTitle));
  window->setWindowIcon(QGuiApplication::windowIcon());
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect placed(QPoint(), window->size());
    placed.moveCenter(screen->availableGeometry().center());
    window->move(placed.topLeft());
  }
  window->hide();
  m_window = window;
  return true;
}

QWidget* OwnerWidget(BaseWindow& owner) {
  auto* base = dynamic_cast<QtBaseWnd*>(&owner);
  return base != nullptr ? base->Widget() : nullptr;
}

}  // namespace Arvendel::View
