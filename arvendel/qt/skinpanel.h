// A container of a skin: a box that draws what its style sheet gives it and, over that,
// a background image stretched to its size. The skin's vertical and horizontal
// "layouts" (main_vl, section1_vl, seperator2, branches_hl) are panels.
#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace Arvendel::View {

class SkinPanel : public QWidget {
  Q_OBJECT

 public:
  explicit SkinPanel(QWidget* parent = nullptr);

  // name: the image's name in the skin archive, kept to tell which image is shown.
  void SetBackground(const QString& name, const QPixmap& image);
  const QString& BackgroundName() const { return m_backgroundName; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString m_backgroundName;
  QPixmap m_background;
};

}  // namespace Arvendel::View
