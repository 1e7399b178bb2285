#include "skinprogressbar.h"

#include <QPainter>
#include <algorithm>

namespace Arvendel::View {

SkinProgressBar::SkinProgressBar(QWidget* parent) : QProgressBar(parent) { setTextVisible(false); }

void SkinProgressBar::SetBackgroundColour(QColor colour) {
  m_background = colour;
  update();
}

void SkinProgressBar::SetBorder(QColor colour, int width) {
  m_border = colour;
  m_borderWidth = width;
  update();
}

void SkinProgressBar::SetForegroundImage(SkinImage image) {
  m_foreground = std::move(image);
  update();
}

void SkinProgressBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), m_background);
  const QRect inner = rect().adjusted(m_borderWidth, m_borderWidth, -m_borderWidth, -m_borderWidth);
  const qint64 span = static_cast<qint64>(maximum()) - minimum();
  if (span > 0 && !m_foreground.image.isNull() && inner.isValid()) {
    const qint64 done = std::clamp<qint64>(static_cast<qint64>(value()) - minimum(), 0, span);
    const int filled = static_cast<int>(inner.width() * done / span);
    painter.setClipRect(QRect(inner.topLeft(), QSize(filled, inner.height())));
    painter.drawPixmap(inner, m_foreground.image);
    painter.setClipping(false);
  }
  if (m_borderWidth > 0) {
    QPen pen(m_border, m_borderWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    const qreal half = m_borderWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(half, half, -half, -half));
  }
}

}  // namespace Arvendel::View
