#pragma once
// The sea as a software rasteriser draws it: a small picture of it, computed
// on the processor by the sea's own function, that the rasteriser scales up
// smoothly straight into the window. No layer: a frame of a layer's is
// followed by a second one of the window's, and the noise runs at one texel
// in every few pixels each way instead of at every pixel.
#include <QColor>
#include <QImage>
#include <QQuickItem>
#include <QSize>
#include <QtQml/qqmlregistration.h>
#include <vector>

#include "presentation/sea_picture.hpp"

namespace ui {

class SeaImageItem : public QQuickItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(SeaImage)
  Q_PROPERTY(double seaTime READ seaTime WRITE setSeaTime NOTIFY changed)
  Q_PROPERTY(double seaZoom READ seaZoom WRITE setSeaZoom NOTIFY changed)
  Q_PROPERTY(double seaBrightness READ seaBrightness WRITE setSeaBrightness NOTIFY changed)
  Q_PROPERTY(double seaOpacity READ seaOpacity WRITE setSeaOpacity NOTIFY changed)
  Q_PROPERTY(int seaOctaves READ seaOctaves WRITE setSeaOctaves NOTIFY changed)
  // What the sea is drawn over.
  Q_PROPERTY(QColor backing READ backing WRITE setBacking NOTIFY changed)
  // The signed-out screens' legibility fade, drawn into the picture: laid
  // over the window on its own, it would be a second picture the size of
  // the window for the rasteriser to blend at every frame.
  Q_PROPERTY(bool legibilityFade READ legibilityFade WRITE setLegibilityFade NOTIFY changed)
  // The picture's texels, at the item's size in pixels.
  Q_PROPERTY(QSize texels READ texels NOTIFY changed)

 public:
  explicit SeaImageItem(QQuickItem* parent = nullptr);
  double seaTime() const { return uniforms_.time; }
  void setSeaTime(double v);
  double seaZoom() const { return uniforms_.zoom; }
  void setSeaZoom(double v);
  double seaBrightness() const { return uniforms_.brightness; }
  void setSeaBrightness(double v);
  double seaOpacity() const { return uniforms_.opacity; }
  void setSeaOpacity(double v);
  int seaOctaves() const { return uniforms_.octaves; }
  void setSeaOctaves(int v);
  QColor backing() const { return backing_; }
  void setBacking(const QColor& v);
  bool legibilityFade() const { return legibilityFade_; }
  void setLegibilityFade(bool v);
  QSize texels() const;

 Q_SIGNALS:
  void changed();

 protected:
  QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData* data) override;
  void geometryChange(const QRectF& now, const QRectF& before) override;
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  void set(float& field, double v);
  void restale();

  presentation::SeaUniforms uniforms_;
  QColor backing_ = Qt::black;
  bool legibilityFade_ = false;
  // The fade at each column of texels, kept while their count stands.
  std::vector<presentation::SeaPixel> veil_;
  bool stale_ = true;
  QImage picture_;
};

}  // namespace ui
