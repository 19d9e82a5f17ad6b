#pragma once
// Draws the kit's icons: the asset "icon-<name>" (our own SVGs) as a
// template tinted with the requested colour, at the requested size.
// Requests read "<name>/<AARRGGBB>".
#include <QQuickImageProvider>

namespace ui {

class IconProvider : public QQuickImageProvider {
 public:
  IconProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
  // The resource path of an icon's artwork.
  static QString assetPath(const QString& name);
};

}  // namespace ui
