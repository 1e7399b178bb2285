/*
 * Replaces QLabel's painting with a single line cut to the label's width. The cut text is worked
 * out afresh at each paint from the whole text, so a resize needs no extra handling, and the
 * setters only have to ask for a repaint.
 */
#include "elidedlabel.h"

#include <QFontMetrics>
#include <QPainter>

namespace Arvendel::View {

ElidedLabel::ElidedLabel(QWidget* parent) : ElidedLabel(QString(), parent) {}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setWordWrap(false); }

void ElidedLabel::SetTextColour(QColor colour) {
  m_colour = colour;
  update();
}

// Until a colour is set, the palette is asked each time, so a change of style shows at once.
QColor ElidedLabel::TextColour() const { return m_colour.value_or(palette().color(foregroundRole())); }

void ElidedLabel::SetElideMode(Qt::TextElideMode mode) {
  m_elideMode = mode;
  update();
}

// Measures the contents rectangle, so margins set on the label shorten the text.
QString ElidedLabel::ShownText() const { return fontMetrics().elidedText(text(), m_elideMode, contentsRect().width()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  drawFrame(&painter);  // the style's box: background, border
  painter.setPen(TextColour());
  painter.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, ShownText());
}

}  // namespace Arvendel::View
