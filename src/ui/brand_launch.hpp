#pragma once
// The launch intro over a view: runs the intro's two waits on the clock
// that counts through sleep and hands QML each frame of the overlay. What
// plays when is decided by presentation::BrandLaunchState.
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

#include "presentation/brand.hpp"
#include "ui/time_source.hpp"

namespace ui {

class ContinuousWait;

// The earliest moment (continuous clock, seconds) the logo lockups' motions
// may start; none until an intro ran.
std::optional<double> lockupStartNotBefore();
// The shared source's continuous clock, which the intro and the lockups
// both run on.
double continuousSeconds();

class BrandLaunchDriver : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(bool introEnabled READ introEnabled WRITE setIntroEnabled NOTIFY inputsChanged)
  Q_PROPERTY(bool ready READ ready WRITE setReady NOTIFY inputsChanged)
  // "short" or "full".
  Q_PROPERTY(QString coldIntro READ coldIntro WRITE setColdIntro NOTIFY inputsChanged)
  // Seconds; 0 or less: the intro's own (4.3 full, 1.8 short).
  Q_PROPERTY(double maxDuration READ maxDuration WRITE setMaxDuration NOTIFY inputsChanged)
  Q_PROPERTY(bool contentSettles READ contentSettles WRITE setContentSettles NOTIFY inputsChanged)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY inputsChanged)
  Q_PROPERTY(bool holdsIntro READ holdsIntro WRITE setHoldsIntro NOTIFY inputsChanged)
  // A still source freezes the intro that many seconds after its start;
  // none, or one that runs: the intro follows the window and the clock.
  Q_PROPERTY(ui::TimeSource* timeSource READ timeSource WRITE setTimeSource NOTIFY inputsChanged)
  Q_PROPERTY(bool playing READ playing NOTIFY frameChanged)
  Q_PROPERTY(double backgroundOpacity READ backgroundOpacity NOTIFY frameChanged)
  Q_PROPERTY(QVariantMap markPose READ markPose NOTIFY frameChanged)
  Q_PROPERTY(double markOpacity READ markOpacity NOTIFY frameChanged)
  Q_PROPERTY(double markScale READ markScale NOTIFY frameChanged)
  Q_PROPERTY(double contentScale READ contentScale NOTIFY frameChanged)
  Q_PROPERTY(double settleSeconds READ settleSeconds NOTIFY frameChanged)
  Q_PROPERTY(bool acceptsTaps READ acceptsTaps NOTIFY frameChanged)
  // How many intros started in this view.
  Q_PROPERTY(int intros READ intros NOTIFY frameChanged)

 public:
  explicit BrandLaunchDriver(QQuickItem* parent = nullptr);
  ~BrandLaunchDriver() override;

  bool introEnabled() const { return inputs_.enabled; }
  void setIntroEnabled(bool on);
  bool ready() const { return ready_; }
  void setReady(bool ready);
  QString coldIntro() const;
  void setColdIntro(const QString& name);
  double maxDuration() const { return inputs_.maxDuration.value_or(0); }
  void setMaxDuration(double seconds);
  bool contentSettles() const { return inputs_.contentSettles; }
  void setContentSettles(bool on);
  bool reduceMotion() const { return inputs_.reduceMotion; }
  void setReduceMotion(bool on);
  bool holdsIntro() const { return holdsIntro_; }
  void setHoldsIntro(bool on);
  TimeSource* timeSource() const { return source_.get(); }
  void setTimeSource(TimeSource* source);

  bool playing() const { return state_ && state_->intro().has_value(); }
  double backgroundOpacity() const { return overlay_.backgroundOpacity; }
  QVariantMap markPose() const;
  double markOpacity() const { return overlay_.frame.markOpacity; }
  double markScale() const { return overlay_.frame.markScale; }
  double contentScale() const { return state_ ? state_->contentScale() : 1.0; }
  double settleSeconds() const { return state_ ? state_->settleSeconds() : 0.15; }
  bool acceptsTaps() const { return state_ && state_->acceptsTaps(); }
  int intros() const { return intros_; }

  // Each display frame while the intro plays.
  Q_INVOKABLE void advance();
  Q_INVOKABLE void tap();

 Q_SIGNALS:
  void inputsChanged();
  void frameChanged();

 protected:
  void itemChange(ItemChange change, const ItemChangeData& data) override;

 private:
  presentation::BrandLaunchState& state();
  void onScreen(bool shown);
  void appearWaitEnded();
  void started(std::optional<double> due);
  void timeChanged();
  void showManualFrame();
  void publishStartNotBefore();

  presentation::BrandLaunchState::Inputs inputs_;
  std::optional<presentation::BrandLaunchState> state_;
  presentation::LaunchOverlay overlay_;
  bool ready_ = false;
  bool holdsIntro_ = false;
  OwnTimeSource source_;
  // The still time last shown; below 0 the intro runs.
  double stillElapsed_ = -1;
  double lastAdvance_ = -1;
  int intros_ = 0;
  int maxGeneration_ = 0;
  QMetaObject::Connection windowShown_;
  std::unique_ptr<ContinuousWait> appearWait_, maxWait_;
};

}  // namespace ui
