// What the three visible windows share: a frameless top-level window built from a
// skin layout, owned by the hidden base window, with the program's icon and no
// maximise button. The skin draws the caption; pressing anywhere in the window but on a
// button or check box drags it. Its close button ("close_btn") and a close by the window
// system ask the program to quit; its minimise button ("minimize_btn") minimises it.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "skinloader.h"

namespace Arvendel::View {

struct WindowSpec {
  const char* className;  // the window's object name
  const char* title;      // its title (UTF-8)
  const char* skinFile;   // its layout in the skin archive
};

class SkinnedWindow : public QObject {
  Q_OBJECT

 public:
  // onClose: what the close button and a close request of the window system do.
  SkinnedWindow(SkinLoader& skins, const WindowSpec& spec, std::function<void()> onClose);
  ~SkinnedWindow() override;

  // Builds the window from its skin, owned by owner (may be null); true when it exists.
  bool Create(QWidget* owner);
  // true: restores it when minimised, centres it on its screen, shows it in front and
  // activates it; false: hides it. Nothing without a window.
  void Show(bool visible);
  void Minimise();

  // The window (null before Create or when its skin did not load).
  QWidget* Widget() const { return m_window; }
  // The skin's control called name, or null when the skin has none of that class.
  template <class Control>
  Control* Find(const char* name) const {
    return m_window ? m_window->findChild<Control*>(QString::fromLatin1(name)) : nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Whether a press at pos (window coordinates) drags the window.
  bool StartsDrag(const QPoint& pos) const;

  SkinLoader& m_skins;
  WindowSpec m_spec;
  std::function<void()> m_onClose;
  QPointer<QWidget> m_window;
  bool m_dragging = false;
  QPoint m_dragOffset;  // from the window's top-left to the pointer
};

}  // namespace Arvendel::View
