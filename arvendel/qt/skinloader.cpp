/*
 * Turns entries of the skin archive into widget trees and pixmaps. For a layout, Qt's form loader
 * builds the tree from the entry's bytes and calls back into createWidget for its widgets; the
 * images named by widget properties are filled in afterwards. Images go through a cache that lives
 * as long as the loader, so widgets naming the same image share one decoding.
 */
#include "skinloader.h"

#include <QBuffer>
#include <QLabel>

#include "quoveralib/qvlog.h"
#include "elidedlabel.h"
#include "skinpanel.h"
#include "skinprogressbar.h"

namespace Arvendel::View {
namespace {

constexpr const char* kSkinImageProperty = "skinImage";

void LogError(const std::string& text) { Quovera::QVLog::Instance().Error(text); }

}  // namespace

SkinLoader::SkinLoader(const SkinArchive& archive) : m_archive(archive) {
  // Layouts name only Qt's widgets and the skin's own: no code from plug-in folders.
  clearPluginPaths();
}

// Makes the skin's own classes under their full or bare name and leaves every other class to
// QUiLoader.
QWidget* SkinLoader::createWidget(const QString& className, QWidget* parent, const QString& name) {
  QWidget* widget = nullptr;
  if (className == QLatin1String("Arvendel::View::SkinPanel") || className == QLatin1String("SkinPanel")) {
    widget = new SkinPanel(parent);
  } else if (className == QLatin1String("Arvendel::View::ElidedLabel") || className == QLatin1String("ElidedLabel")) {
    widget = new ElidedLabel(parent);
  } else if (className == QLatin1String("Arvendel::View::SkinProgressBar") ||
             className == QLatin1String("SkinProgressBar")) {
    widget = new SkinProgressBar(parent);
  } else {
    return QUiLoader::createWidget(className, parent, name);
  }
  // These widgets bypass the base class, so their layout name is set here; SkinnedWindow::Find
  // searches by it.
  widget->setObjectName(name);
  return widget;
}

QWidget* SkinLoader::LoadLayout(const std::string& skinFile) {
  const std::optional<std::string> bytes = m_archive.Read(skinFile);
  if (!bytes) {
    LogError("[SkinLoader::LoadLayout] The skin archive " + m_archive.Path() + " has no readable " + skinFile);
    return nullptr;
  }
  QByteArray data(bytes->data(), static_cast<qsizetype>(bytes->size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QWidget* root = load(&buffer, nullptr);
  if (root == nullptr) {
    LogError("[SkinLoader::LoadLayout] " + skinFile + " is not a window layout: " + errorString().toStdString());
    return nullptr;
  }
  // Needs the finished tree, because the loader sets a widget's properties only after creating it.
  ApplySkinImages(*root);
  return root;
}

SkinImage SkinLoader::Image(const std::string& name) {
  auto cached = m_images.find(name);
  if (cached == m_images.end()) {
    QPixmap image;
    const std::optional<std::string> bytes = m_archive.Read(name);
    if (!bytes ||
        !image.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()), "PNG")) {
      LogError("[SkinLoader::Image] The skin archive " + m_archive.Path() + " has no readable image " + name);
    }
    // A failure is stored too, as a null pixmap, so a later call for the same name neither reads
    // the archive nor logs again.
    cached = m_images.emplace(name, image).first;
  }
  return {QString::fromStdString(name), cached->second};
}

void SkinLoader::ApplySkinImages(QWidget& root) {
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  // findChildren returns descendants only; the root is added because it may carry the property
  // itself.
  widgets.prepend(&root);
  for (QWidget* widget : widgets) {
    const QVariant name = widget->property(kSkinImageProperty);
    // A widget without the property gives an invalid QVariant.
    if (!name.isValid()) continue;
    const SkinImage image = Image(name.toString().toStdString());
    if (auto* panel = qobject_cast<SkinPanel*>(widget)) {
      panel->SetBackground(image.name, image.image);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      label->setPixmap(image.image);
    }
  }
}

}  // namespace Arvendel::View
