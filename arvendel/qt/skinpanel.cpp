#include "skinpanel.h"

#include <QPainter>
#include <QStyleOption>

namespace Arvendel::View {

SkinPanel::SkinPanel(QWidget* parent) : QWidget(parent) {}

void SkinPanel::SetBackground(const QString& name, const QPixmap& image) {
  m_backgroundName = name;
  m_background = image;
  update();
}

void SkinPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOption option;
  option.initFrom(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  if (!m_background.isNull()) painter.drawPixmap(rect(), m_background);
}

}  // namespace Arvendel::View
