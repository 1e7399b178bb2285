// The option button of a branch row: a checkable button drawn from three images of the
// skin (normal, also used when disabled; selected; hot, under the mouse), carrying the
// branch id as its user data.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QString>

namespace Arvendel::View {

struct SkinImage {
  QString name;  // the image's name in the skin archive
  QPixmap image;
};

class SkinRadio : public QAbstractButton {
  Q_OBJECT

 public:
  explicit SkinRadio(QWidget* parent = nullptr);

  void SetImages(SkinImage normal, SkinImage selected, SkinImage hot);
  const SkinImage& NormalImage() const { return m_normal; }
  const SkinImage& SelectedImage() const { return m_selected; }
  const SkinImage& HotImage() const { return m_hot; }

  void SetUserData(const QString& data) { m_userData = data; }
  const QString& UserData() const { return m_userData; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SkinImage m_normal;
  SkinImage m_selected;
  SkinImage m_hot;
  QString m_userData;
};

}  // namespace Arvendel::View
