#include "skinradio.h"

#include <QPainter>

namespace Arvendel::View {

SkinRadio::SkinRadio(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
}

void SkinRadio::SetImages(SkinImage normal, SkinImage selected, SkinImage hot) {
  m_normal = std::move(normal);
  m_selected = std::move(selected);
  m_hot = std::move(hot);
  update();
}

QSize SkinRadio::sizeHint() const { return m_normal.image.isNull() ? QSize(24, 24) : m_normal.image.size(); }

void SkinRadio::paintEvent(QPaintEvent*) {
  const QPixmap* image = &m_normal.image;
  if (isChecked()) {
    image = &m_selected.image;
  } else if (isEnabled() && underMouse()) {
    image = &m_hot.image;
  }
  if (image->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawPixmap(rect(), *image);
}

}  // namespace Arvendel::View
