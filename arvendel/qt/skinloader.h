// Builds windows from the skin archive: a window's layout is a Qt Designer file in the
// archive (for example "main/main.ui") and its images are archive entries too.
//
// Besides Qt's own widgets a layout may use the skin's widgets by class name
// (SkinPanel, SkinProgressBar, ElidedLabel). A panel or label with the dynamic property
// "skinImage" (an archive name) shows that image: a panel as its stretched background,
// a label as its picture. Designer plug-ins are never loaded. UI thread only.
#pragma once

#include <QPixmap>
#include <QUiLoader>
#include <map>
#include <string>

#include "skinarchive.h"
#include "skinradio.h"

namespace Arvendel::View {

class SkinLoader : public QUiLoader {
  Q_OBJECT

 public:
  explicit SkinLoader(const SkinArchive& archive);

  // The widget tree of the layout file skinFile, without a parent; null (after an ERROR
  // log line) when the entry is missing or is not a layout.
  QWidget* LoadLayout(const std::string& skinFile);
  // The image at name (PNG); a null image (after an ERROR log line, once per name) when
  // it is missing or unreadable.
  SkinImage Image(const std::string& name);

  QWidget* createWidget(const QString& className, QWidget* parent, const QString& name) override;

 private:
  void ApplySkinImages(QWidget& root);

  const SkinArchive& m_archive;
  std::map<std::string, QPixmap> m_images;  // every image asked for, null when unreadable
};

}  // namespace Arvendel::View
