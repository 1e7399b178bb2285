// The progress bar of a skin: a background colour, a border of a colour and width, and
// the filled part drawn from a foreground image (the whole image squeezed into the
// bar's inner width, shown up to the current value).
#pragma once

#include <QColor>
#include <QProgressBar>

#include "skinradio.h"

namespace Arvendel::View {

class SkinProgressBar : public QProgressBar {
  Q_OBJECT

 public:
  explicit SkinProgressBar(QWidget* parent = nullptr);

  void SetBackgroundColour(QColor colour);
  void SetBorder(QColor colour, int width);
  void SetForegroundImage(SkinImage image);

  QColor BackgroundColour() const { return m_background; }
  QColor BorderColour() const { return m_border; }
  int BorderWidth() const { return m_borderWidth; }
  const SkinImage& ForegroundImage() const { return m_foreground; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor m_background = Qt::black;
  QColor m_border = Qt::transparent;
  int m_borderWidth = 0;
  SkinImage m_foreground;
};

}  // namespace Arvendel::View
