#pragma once
// The signed-out screens' legibility fade, drawn once per size in 16 bits
// a channel and grained down to 8, so its long low-contrast slope shows no
// bands over the sea. It takes no clicks.
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace ui {

class LegibilityFadeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(MacSeaLegibilityFade)

 public:
  explicit LegibilityFadeItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;
};

}  // namespace ui
