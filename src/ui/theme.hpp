#pragma once
// The kit's tokens and rules for QML: colours, the two font rules, control
// metrics and the motion timelines, all computed by the presentation
// library. One per engine; the process-wide parts (the brand font, reduce
// motion) are set before the first window.
#include <QColor>
#include <QFont>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include "presentation/kit.hpp"

namespace ui {

// Registers the brand font from the bundle's resources once per process and
// answers the families the kit draws with (Inter where no brand font ships).
const kit::FontFamilies& fontFamilies();
kit::Weight kitWeight(int qtWeight);
QFont toQFont(const kit::FontSpec& chosen);
QColor toQColor(const kit::Color& color);

class Theme : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON
  Q_PROPERTY(QVariantMap color READ color CONSTANT)
  Q_PROPERTY(QVariantList spectrumStops READ spectrumStops CONSTANT)
  Q_PROPERTY(QVariantList blueGradient READ blueGradient CONSTANT)
  Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
  Q_PROPERTY(QString brandFamily READ brandFamily CONSTANT)
  Q_PROPERTY(int pairedMomentMs READ pairedMomentMs CONSTANT)
  Q_PROPERTY(QString systemFamily READ systemFamily CONSTANT)
  Q_PROPERTY(double popDuration READ popDuration CONSTANT)
  Q_PROPERTY(double shakeDuration READ shakeDuration CONSTANT)

 public:
  explicit Theme(QObject* parent = nullptr);

  // The value each new theme starts with.
  static void setProcessReduceMotion(bool reduce);

  QVariantMap color() const;
  QVariantList spectrumStops() const;
  QVariantList blueGradient() const;
  bool reduceMotion() const { return reduceMotion_; }
  void setReduceMotion(bool reduce);
  QString brandFamily() const;
  QString systemFamily() const;
  double popDuration() const { return kit::successPopScale().totalDuration(); }
  double shakeDuration() const { return kit::wrongCodeShakeOffset().totalDuration(); }

  Q_INVOKABLE int brandFace(int qtWeight) const;
  Q_INVOKABLE QFont brandFont(int face, double size) const;
  Q_INVOKABLE QFont kitFont(double size, int qtWeight) const;
  // {height, inset, fontSize} of a MacButton size, by its case name.
  Q_INVOKABLE QVariantMap buttonMetrics(const QString& size) const;
  // {fill (a colour, or null for the shiny pill), text, primaryPress}.
  Q_INVOKABLE QVariantMap buttonLook(const QString& style, const QVariant& textColor) const;
  // The key a dialog's button of `style` answers for the role its caller
  // asks ("default", "cancel"): that name, or "" for none.
  Q_INVOKABLE QString dialogKey(const QString& style, const QString& role) const;
  Q_INVOKABLE bool focusedAnswersReturn(const QString& style) const;
  // {color, width, outset} of the keyboard focus ring.
  Q_INVOKABLE QVariantMap focusRing() const;
  Q_INVOKABLE QVariantMap scaffoldInsets(double pageWidth, bool fullScreen) const;
  // The gradient card's spectrum over a card of `width` × `height`, in its units.
  Q_INVOKABLE QVariantMap gradientEllipse(double secondsSinceReferenceDate, double width, double height) const;
  Q_INVOKABLE double popScale(double elapsed) const { return kit::successPopScale().value(elapsed); }
  Q_INVOKABLE double shakeOffset(double elapsed) const;
  Q_INVOKABLE bool popOnChange(bool oldValue, bool newValue) const {
    return kit::popOnChange(oldValue, newValue, reduceMotion_);
  }
  // The hero line's size for a width, with the real font's metrics.
  Q_INVOKABLE double heroSize(double minimumSize, double offeredWidth) const;
  Q_INVOKABLE QVariantList heroCandidates(double minimumSize) const;
  // An icon's tinted image source: "image://kiticon/<name>/<AARRGGBB>".
  Q_INVOKABLE QString iconSource(const QString& name, const QColor& tint) const;
  Q_INVOKABLE double symbolPointSize(const QString& name, double size) const;
  // Seconds since the reference date (1 January 2001 UTC).
  int pairedMomentMs() const;
  Q_INVOKABLE double referenceTime() const;
  Q_INVOKABLE double easeInOut(double x) const;
  // The launch cover's opacity; readyAt below 0 means not ready yet.
  Q_INVOKABLE double launchCoverOpacity(double elapsed, double readyAt) const;

 Q_SIGNALS:
  void reduceMotionChanged();

 private:
  bool reduceMotion_;
};

}  // namespace ui
