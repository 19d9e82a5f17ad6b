/*
 * Renders a named SVG into a transparent image of the wanted size, then recolours it through its
 * own alpha.
 */
#include "ui/icon_provider.hpp"

#include <QPainter>
#include <QSvgRenderer>

#include "presentation/kit.hpp"

namespace ui {

IconProvider::IconProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QString IconProvider::assetPath(const QString& name) {
  return QStringLiteral(":/MacTavrin/Ui/icons/%1.svg").arg(QString::fromStdString(kit::iconAssetName(name.toStdString())));
}

QImage IconProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const auto slash = id.lastIndexOf('/');
  const QString name = slash < 0 ? id : id.left(slash);
  // "gear/FF3366CC" gives the name "gear" and the colour "#FF3366CC". The split is at the last
  // slash, and a missing or malformed colour becomes white.
  QColor tint = slash < 0 ? QColor(Qt::white) : QColor(QStringLiteral("#") + id.mid(slash + 1));
  if (!tint.isValid()) tint = Qt::white;
  const QSize target = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(32, 32);
  QImage image(target, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  // A name without artwork draws nothing in its frame.
  QSvgRenderer renderer(assetPath(name));
  if (renderer.isValid()) {
    QPainter painter(&image);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(target)));
    // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints the
    // artwork and leaves the background clear.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
  }
  if (size) *size = target;
  return image;
}

}  // namespace ui
