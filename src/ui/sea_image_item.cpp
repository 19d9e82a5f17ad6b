/*
 * Computes the sea as a small opaque image on the processor and shows it as one texture stretched
 * over the item. Changes to the properties, size, visibility or pixel ratio go through restale,
 * which marks the picture and asks for an update; updatePaintNode then draws it once, however many
 * changes came before. The scene graph blocks the GUI thread during that call, which lets it use
 * the item's members.
 */
#include "ui/sea_image_item.hpp"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <memory>

#include "presentation/sign_in.hpp"

namespace ui {

namespace {

// Holds the picture's texture, which a new frame's replaces.
class SeaImageNode : public QSGSimpleTextureNode {
 public:
  // The node is pointed at the new texture before the reset destroys the old one, so it is not
  // left with a dangling pointer. The base class does not own its texture by default; texture_
  // does.
  void take(QSGTexture* texture) {
    setTexture(texture);
    texture_.reset(texture);
  }

 private:
  std::unique_ptr<QSGTexture> texture_;
};

}  // namespace

SeaImageItem::SeaImageItem(QQuickItem* parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void SeaImageItem::restale() {
  stale_ = true;
  update();
  Q_EMIT changed();
}

void SeaImageItem::set(float& field, double v) {
  // Compared in float, the stored type: 0.1 as a double differs from its float, so a plain
  // comparison would call for a new picture at every repeat.
  if (field == float(v)) return;
  field = float(v);
  restale();
}

void SeaImageItem::setSeaTime(double v) { set(uniforms_.time, v); }
void SeaImageItem::setSeaZoom(double v) { set(uniforms_.zoom, v); }
void SeaImageItem::setSeaBrightness(double v) { set(uniforms_.brightness, v); }
void SeaImageItem::setSeaOpacity(double v) { set(uniforms_.opacity, v); }

void SeaImageItem::setSeaOctaves(int v) {
  if (v == uniforms_.octaves) return;
  uniforms_.octaves = v;
  restale();
}

void SeaImageItem::setBacking(const QColor& v) {
  if (v == backing_) return;
  backing_ = v;
  restale();
}

void SeaImageItem::setLegibilityFade(bool v) {
  if (v == legibilityFade_) return;
  legibilityFade_ = v;
  restale();
}

QSize SeaImageItem::texels() const {
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1;
  const auto size = presentation::seaImageSize(width() * ratio, height() * ratio);
  return {size.width, size.height};
}

void SeaImageItem::geometryChange(const QRectF& now, const QRectF& before) {
  QQuickItem::geometryChange(now, before);
  // A move alone leaves the picture as it is.
  if (now.size() != before.size()) restale();
}

void SeaImageItem::itemChange(ItemChange change, const ItemChangeData& data) {
  QQuickItem::itemChange(change, data);
  // A hidden sea computes no picture; shown, it draws one.
  if (change == ItemVisibleHasChanged || change == ItemDevicePixelRatioHasChanged) restale();
}

QSGNode* SeaImageItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  auto* node = static_cast<SeaImageNode*>(old);
  if (width() <= 0 || height() <= 0 || !window() || !isVisible()) {
    delete node;
    return nullptr;
  }
  if (!node) {
    node = new SeaImageNode;
    node->setFiltering(QSGTexture::Linear);
    // A new node has no texture, so the picture is made even if nothing has changed since the last
    // one.
    stale_ = true;
  }
  if (stale_) {
    stale_ = false;
    const QSize size = texels();
    if (picture_.size() != size) picture_ = QImage(size, QImage::Format_RGB32);
    // The field's proportions are the item's.
    auto uniforms = uniforms_;
    uniforms.width = float(width());
    uniforms.height = float(height());
    // A 32-bit picture's rows follow one another with no gap.
    const std::array<float, 3> under{float(backing_.redF()), float(backing_.greenF()), float(backing_.blueF())};
    // Emptying the veil also makes the size test below rebuild it when the fade is turned on
    // again.
    if (!legibilityFade_) veil_.clear();
    else if (veil_.size() != std::size_t(size.width())) {
      veil_.resize(std::size_t(size.width()));
      for (std::size_t i = 0; i < veil_.size(); ++i) {
        // Sampled at each column's centre: four columns give 0.125, 0.375, 0.625 and 0.875.
        const auto f = presentation::legibilityFadeAt((double(i) + 0.5) / double(veil_.size()));
        veil_[i] = {float(f.r), float(f.g), float(f.b), float(f.a)};
      }
    }
    presentation::seaImage(uniforms, {size.width(), size.height()}, under, reinterpret_cast<std::uint32_t*>(picture_.bits()),
                           veil_);
    node->take(window()->createTextureFromImage(picture_, QQuickWindow::TextureIsOpaque));
  }
  node->setRect(boundingRect());
  return node;
}

}  // namespace ui
