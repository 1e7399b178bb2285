/*
 * Builds a frameless window from its skin layout and supplies what a system frame would otherwise
 * do: closing, minimising and dragging. Create must succeed before the other operations have any
 * effect. The window's events pass through the event filter, which hands close requests to the
 * callback and turns presses outside buttons into moves.
 */
#include "skinnedwindow.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

namespace Arvendel::View {

SkinnedWindow::SkinnedWindow(SkinLoader& skins, const WindowSpec& spec, std::function<void()> onClose)
    : m_skins(skins), m_spec(spec), m_onClose(std::move(onClose)) {}

// The owner may have destroyed the window already; the QPointer is then null and the delete does
// nothing.
SkinnedWindow::~SkinnedWindow() { delete m_window.data(); }

bool SkinnedWindow::Create(QWidget* owner) {
  // A repeated call keeps the existing window and ignores the new owner.
  if (m_window) return true;
  QWidget* window = m_skins.LoadLayout(m_spec.skinFile);
  if (window == nullptr) return false;
  // The owner stays hidden and never gets a native window, so the windows it owns are
  // destroyed with it but keep their own taskbar entries (an application window each).
  window->setParent(owner,
                    Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  window->setObjectName(QString::fromUtf8(m_spec.className));
  window->setWindowTitle(QString::fromUtf8(m_spec.title));
  window->setWindowIcon(QGuiApplication::windowIcon());
  window->setWindowState(window->windowState() & ~Qt::WindowMaximized);
  window->installEventFilter(this);
  // Must be set before the lookups below, since Find searches under m_window.
  m_window = window;
  if (auto* close = Find<QPushButton>("close_btn")) {
    connect(close, &QPushButton::clicked, this, [this] { m_onClose(); });
  }
  if (auto* minimise = Find<QPushButton>("minimize_btn")) {
    connect(minimise, &QPushButton::clicked, this, [this] { Minimise(); });
  }
  return true;
}

void SkinnedWindow::Show(bool visible) {
  if (!m_window) return;
  if (!visible) {
    m_window->hide();
    return;
  }
  m_window->setWindowState(m_window->windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
  QScreen* screen = m_window->screen() != nullptr ? m_window->screen() : QGuiApplication::primaryScreen();
  if (screen != nullptr) {
    QRect placed(QPoint(), m_window->size());
    // Centres within the area left free by taskbars: a 400 by 300 window on a free area of 1920 by
    // 1040 at the origin goes to (760, 370).
    placed.moveCenter(screen->availableGeometry().center());
    m_window->move(placed.topLeft());
  }
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

void SkinnedWindow::Minimise() {
  if (m_window) m_window->showMinimized();
}

bool SkinnedWindow::StartsDrag(const QPoint& pos) const {
  // childAt gives the innermost widget, so the walk up its parents also finds a button around a
  // label. A press on bare background hits no child and drags.
  for (QWidget* hit = m_window->childAt(pos); hit != nullptr && hit != m_window; hit = hit->parentWidget()) {
    // Buttons, check boxes and option buttons keep their clicks, enabled or not.
    if (qobject_cast<QAbstractButton*>(hit) != nullptr) return false;
  }
  return true;
}

bool SkinnedWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != m_window) return false;
  switch (event->type()) {
    case QEvent::Close:
      // Ignored and consumed, so the window stays open and the callback decides what happens.
      event->ignore();
      m_onClose();
      return true;
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !StartsDrag(mouse->position().toPoint())) return false;
      QWindow* native = m_window->windowHandle();
      // The system now carries out the move, so m_dragging stays false and later mouse events pass
      // through.
      if (native != nullptr && native->startSystemMove()) return true;
      // Without a window manager that moves windows (or on the offscreen platform) the
      // window follows the pointer itself.
      m_dragging = true;
      // With the window at (100, 100) and a press at (130, 120) the offset is (30, 20); a pointer
      // at (200, 150) then puts the window at (170, 130).
      m_dragOffset = mouse->globalPosition().toPoint() - m_window->pos();
      return true;
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!m_dragging || !(mouse->buttons() & Qt::LeftButton)) return false;
      m_window->move(mouse->globalPosition().toPoint() - m_dragOffset);
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!m_dragging) return false;
      m_dragging = false;
      return true;
    default:
      return false;
  }
}

}  // namespace Arvendel::View
