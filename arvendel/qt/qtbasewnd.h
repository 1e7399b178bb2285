// The hidden owner window of the three visible windows, built from the skin
// "base/base.ui". It is never shown.
#pragma once

#include <QPointer>
#include <QWidget>

#include "arvendel/app/basewindow.h"
#include "skinloader.h"

namespace Arvendel::View {

class QtBaseWnd final : public BaseWindow {
 public:
  static constexpr const char* kClassName = "arvendel_basewnd";
  static constexpr const char* kTitle = "arvendel_base";
  static constexpr const char* kSkinFile = "base/base.ui";

  explicit QtBaseWnd(SkinLoader& skins) : m_skins(skins) {}
  ~QtBaseWnd() override;

  bool Create() override;
  // The window (null before Create or when its skin did not load).
  QWidget* Widget() const { return m_window; }

 private:
  SkinLoader& m_skins;
  QPointer<QWidget> m_window;
};

// The owner window of owner as a widget: null unless owner is a QtBaseWnd.
QWidget* OwnerWidget(BaseWindow& owner);

}  // namespace Arvendel::View
