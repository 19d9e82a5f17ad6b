#pragma once
// The QML face of the Home and Phones pages: the presentation library's
// values for the latest snapshot, and the pages' actions handed to the
// state adapter. GUI thread only.
#include <QDateTime>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

#include "app/state_adapter.hpp"
#include "presentation/home_pages.hpp"

namespace ui {

// The locale's short time of day for a moment, in a time zone.
QString shortTimeText(platform::WallClock::time_point moment, const QLocale& locale, const QTimeZone& zone);

class HomeState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the host")
  Q_PROPERTY(QString macName READ macName NOTIFY changed)
  Q_PROPERTY(QVariantMap macStatus READ macStatus NOTIFY changed)
  Q_PROPERTY(QVariantMap usage READ usage NOTIFY changed)
  Q_PROPERTY(QVariantMap connection READ connection NOTIFY changed)
  Q_PROPERTY(bool showsChecklist READ showsChecklist NOTIFY changed)
  Q_PROPERTY(QString checklistCount READ checklistCount NOTIFY changed)
  Q_PROPERTY(QVariantList checklistRows READ checklistRows NOTIFY changed)
  Q_PROPERTY(QVariantList permissionRows READ permissionRows NOTIFY changed)
  Q_PROPERTY(QVariantList phones READ phones NOTIFY changed)
  Q_PROPERTY(bool showsAnywhere READ showsAnywhere NOTIFY changed)
  Q_PROPERTY(QVariantMap anywherePill READ anywherePill NOTIFY changed)
  Q_PROPERTY(bool anywhereOn READ anywhereOn NOTIFY changed)
  Q_PROPERTY(bool anywhereBusy READ anywhereBusy NOTIFY changed)
  Q_PROPERTY(QString anywhereSubtitle READ anywhereSubtitle NOTIFY changed)
  Q_PROPERTY(QVariantList awayPhones READ awayPhones NOTIFY changed)

 public:
  // Last-seen times are written for `locale` in `zone`.
  HomeState(QLocale locale, QTimeZone zone, QObject* parent = nullptr);

  void setSnapshot(std::shared_ptr<const app::MacSnapshot> snapshot);
  // The account and billing models the usage card reads; none: no card.
  void setUsageSource(const presentation::HomeUsageSource* source);
  // Re-reads the usage source, after its models changed.
  void usageChanged();
  const app::MacSnapshot& snapshot() const { return *snapshot_; }

  // Where the actions go; none: they do nothing.
  app::StateAdapter* adapter = nullptr;
  std::function<void()> onUpgrade;
  std::function<void()> onRelaunch;
  // Told the name of every action, before it reaches the adapter.
  std::function<void(const QString&)> onAction;

  QString macName() const;
  QVariantMap macStatus() const;
  QVariantMap usage() const;
  QVariantMap connection() const;
  bool showsChecklist() const;
  QString checklistCount() const;
  QVariantList checklistRows() const;
  QVariantList permissionRows() const;
  QVariantList phones() const;
  bool showsAnywhere() const;
  QVariantMap anywherePill() const;
  bool anywhereOn() const;
  bool anywhereBusy() const { return snapshot_->anywhereBusy; }
  QString anywhereSubtitle() const;
  QVariantList awayPhones() const;

  Q_INVOKABLE void startLocalPairing();
  // The phone of that identifier, as the row showed it; a phone gone since
  // is not asked about.
  Q_INVOKABLE void forget(const QString& id);
  // presentation::phoneRowClick as {menuOpen, opensPhonesPage}.
  Q_INVOKABLE QVariantMap phoneRowClick(bool menuOpen, bool rightButton, bool leadsToPhones, bool forgets) const;
  Q_INVOKABLE void requestPermission(bool screenRecording);
  Q_INVOKABLE void relaunch();
  Q_INVOKABLE void setAnywhere(bool on);
  Q_INVOKABLE void upgrade();
  // The Home page's checklist shows or hides; each appearance applies the
  // launch-at-login default.
  Q_INVOKABLE void checklistShown(bool shown);
  // The Home page left the screen.
  Q_INVOKABLE void homeLeft();

 Q_SIGNALS:
  void changed();

 private:
  bool act(const QString& name);
  // Every value the pages read, in the order of the properties.
  QVariantList presented() const;
  // Takes what the pages now read as shown and tells them.
  void announce();

  std::shared_ptr<const app::MacSnapshot> snapshot_;
  const presentation::HomeUsageSource* usageSource_ = nullptr;
  std::optional<presentation::HomeUsageRow> usageRow_;
  presentation::ChecklistAppearance checklist_;
  QLocale locale_;
  QTimeZone zone_;
  QVariantList shown_;
};

}  // namespace ui
