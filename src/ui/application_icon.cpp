/*
 * Builds the application's QIcon by rendering one SVG, the bundle's file or else the built-in
 * resource, into seven square pixmaps.
 */
#include "ui/application_icon.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include "platform/bundle_settings.hpp"

namespace ui {

QIcon applicationIcon() {
  QString file = QString::fromStdString(
      (platform::BundleSettings::mainBundleFolder() / "Contents" / "Resources" / "mactavrin.svg").string());
  if (!QFile::exists(file)) file = QStringLiteral(":/MacTavrin/Ui/icons/BrandAppIcon.svg");
  QSvgRenderer renderer(file);
  QIcon icon;
  // The file is chosen by existence alone, so one that does not parse gives an empty icon.
  if (!renderer.isValid()) return icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace ui
