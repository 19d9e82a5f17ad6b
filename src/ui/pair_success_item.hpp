#pragma once
// The pairing success stage: both devices, their rings, the tail with its
// head and fin, drawn for one instant of the timeline.
#include <QQuickPaintedItem>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "presentation/pair_success.hpp"

namespace ui {

class PairSuccessStageItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(PairSuccessStage)
  Q_PROPERTY(QString platform READ platform WRITE setPlatform NOTIFY changed)
  Q_PROPERTY(double t READ t WRITE setT NOTIFY changed)
  Q_PROPERTY(bool still READ still WRITE setStill NOTIFY changed)
  // Layout values the view places the stage and texts with.
  // The stage is not clipped: the item reaches this far past it on each side.
  Q_PROPERTY(double overflow READ overflow CONSTANT)
  Q_PROPERTY(double panelWidth READ panelWidth NOTIFY changed)
  Q_PROPERTY(double stageTop READ stageTop NOTIFY changed)
  Q_PROPERTY(double stageHeight READ stageHeight NOTIFY changed)
  Q_PROPERTY(double logoTop READ logoTop NOTIFY changed)
  Q_PROPERTY(double titleTop READ titleTop NOTIFY changed)
  Q_PROPERTY(double titleSize READ titleSize NOTIFY changed)
  Q_PROPERTY(double subtitleTop READ subtitleTop NOTIFY changed)
  Q_PROPERTY(double rowScale READ rowScale NOTIFY changed)
  Q_PROPERTY(double rowOffsetX READ rowOffsetX NOTIFY changed)
  // The timeline's text quantities at t.
  Q_PROPERTY(double seaOpacity READ seaOpacity NOTIFY changed)
  Q_PROPERTY(double titleOpacity READ titleOpacity NOTIFY changed)
  Q_PROPERTY(double titleOffsetY READ titleOffsetY NOTIFY changed)
  Q_PROPERTY(double subtitleOpacity READ subtitleOpacity NOTIFY changed)
  Q_PROPERTY(double subtitleOffsetY READ subtitleOffsetY NOTIFY changed)
  Q_PROPERTY(double checkScale READ checkScale NOTIFY changed)
  // The lockup, the title's face and the vignette's stops (position,
  // opacity), fixed.
  Q_PROPERTY(double logoWidth READ logoWidth CONSTANT)
  Q_PROPERTY(bool logoCompact READ logoCompact CONSTANT)
  Q_PROPERTY(int titleFace READ titleFace CONSTANT)
  Q_PROPERTY(QVariantList vignetteStops READ vignetteStops CONSTANT)

 public:
  explicit PairSuccessStageItem(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QString platform() const;
  void setPlatform(const QString& platform);
  double t() const { return timeline_.t; }
  void setT(double t);
  bool still() const { return timeline_.still; }
  void setStill(bool still);

  static constexpr double stageOverflow = 80;
  double overflow() const { return stageOverflow; }
  double panelWidth() const { return layout_.panelWidth; }
  double stageTop() const { return layout_.stageTop; }
  double stageHeight() const { return layout_.stageHeight; }
  double logoTop() const { return layout_.logoTop; }
  double titleTop() const { return layout_.titleTop; }
  double titleSize() const { return layout_.titleSize; }
  double subtitleTop() const { return layout_.subtitleTop; }
  double rowScale() const { return layout_.rowScale; }
  double rowOffsetX() const { return layout_.rowOffsetX; }
  double seaOpacity() const { return frame_.seaOpacity; }
  double titleOpacity() const { return frame_.titleOpacity; }
  double titleOffsetY() const { return frame_.titleOffsetY; }
  double subtitleOpacity() const { return frame_.subtitleOpacity; }
  double subtitleOffsetY() const { return frame_.subtitleOffsetY; }
  double checkScale() const { return frame_.checkScale; }
  double logoWidth() const { return presentation::pairSuccessLogoWidth; }
  bool logoCompact() const { return presentation::pairSuccessLogoCompact; }
  int titleFace() const { return presentation::pairSuccessTitleFace; }
  QVariantList vignetteStops() const;
  // The vignette over a view of `width` × `height`: centre and radii.
  Q_INVOKABLE QVariantMap vignette(double width, double height) const;

 Q_SIGNALS:
  void changed();

 private:
  void recompute();

  presentation::PairSuccessLayout::Platform platform_ = presentation::PairSuccessLayout::Platform::mac;
  presentation::PairSuccessLayout layout_;
  presentation::PairSuccessTimeline timeline_;
  presentation::PairSuccessFrame frame_;
};

}  // namespace ui
