#include "elidedlabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace Arvendel::View {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QLabel(text, parent), m_colour(palette().color(QPalette::WindowText)) {
  setWordWrap(false);
}

void ElidedLabel::SetTextColour(QColor colour) {
  m_colour = colour;
  update();
}

QString ElidedLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(m_colour);
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, ShownText());
}

}  // namespace Arvendel::View
