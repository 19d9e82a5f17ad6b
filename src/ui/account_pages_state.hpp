#pragma once
// The QML face of who is signed in: the sidebar's profile card and account
// menu, the Settings page's sections and the Account page, and the
// phone-app cards' links, from what the window reads of the account
// environment, the billing model and the snapshot. GUI thread only; every
// value comes from the presentation library.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>
#include <string>

#include "presentation/account_pages.hpp"

namespace ui {

class AccountPagesState : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("one per window, made by the window state")
  // {shown, name, photo, initials, hasPlan, planName, planID, paid, canOpen, hasMore, nameTrailingInset}
  Q_PROPERTY(QVariantMap profileCard READ profileCard NOTIFY changed)
  // {accountPage, accountSection, generalSection, waitingLine, waitingText, updateSection, phoneAppSection}
  Q_PROPERTY(QVariantMap settings READ settings NOTIFY changed)
  // The Settings page's account row: {name, photo, initials, email}; empty when none.
  Q_PROPERTY(QVariantMap profile READ profile NOTIFY changed)
  // {profileBlock, displayName, initial, avatar, detailsCard, rows: [{kind, title, value, provider, dividerBefore}]}
  Q_PROPERTY(QVariantMap accountPage READ accountPage NOTIFY changed)
  Q_PROPERTY(QString phoneAppURL READ phoneAppURL NOTIFY changed)
  // The host has a phone-app link: its store badges are offered.
  Q_PROPERTY(bool hasPhoneApp READ hasPhoneApp NOTIFY changed)
  // {first, second, label} of each store badge.
  Q_PROPERTY(QVariantMap appStoreBadge READ appStoreBadge NOTIFY changed)
  Q_PROPERTY(QVariantMap googlePlayBadge READ googlePlayBadge CONSTANT)

 public:
  explicit AccountPagesState(QObject* parent = nullptr);

  void setEnvironment(const presentation::AccountEnvironmentView& environment);
  void setBilling(const std::optional<presentation::BillingView>& billing);
  // The snapshot's fallback identity for the profile card.
  void setFallback(const std::optional<presentation::MacAccount>& fallback);
  void setAnywhere(presentation::AnywhereRow row);
  void setUpdatesConfigured(bool configured);
  void setPhoneAppURL(const std::optional<std::string>& url);
  void setDeleteAccountURL(const std::optional<std::string>& url);

  const presentation::ProfileCardView& card() const { return card_; }
  const presentation::SettingsFacts& settingsFacts() const { return facts_; }

  // The account environment's sign-out; the window wires it.
  std::function<void()> signOutAction;
  // Closes the account menu; the window wires it.
  std::function<void()> closeMenu;
  // Opens the profile card's page (Settings); the window wires it.
  std::function<void()> openSettingsAction;
  // Hands an address to the desktop's default handler; unset: the desktop services.
  std::function<void(const std::string&)> openURL;

  QVariantMap profileCard() const;
  QVariantMap settings() const;
  QVariantMap profile() const;
  QVariantMap accountPage() const;
  QString phoneAppURL() const;
  bool hasPhoneApp() const { return facts_.phoneAppURL.has_value(); }
  QVariantMap appStoreBadge() const;
  QVariantMap googlePlayBadge() const;

  // The Settings page shows afresh: its Account page is closed.
  Q_INVOKABLE void settingsShown();
  Q_INVOKABLE void showAccount();
  Q_INVOKABLE void closeAccount();
  // The account menu's "Sign Out": the menu closes, then the sign-out runs.
  Q_INVOKABLE void signOut();
  Q_INVOKABLE void openSettings();
  Q_INVOKABLE void openAppStore();
  Q_INVOKABLE void openGooglePlay();
  Q_INVOKABLE void openDeleteAccount();
  Q_INVOKABLE QString initials(const QString& name) const;

 Q_SIGNALS:
  void changed();

 private:
  void recompute(presentation::SettingsFacts facts);
  void open(const std::string& url);

  presentation::AccountEnvironmentView environment_;
  std::optional<presentation::BillingView> billing_;
  std::optional<presentation::MacAccount> fallback_;
  std::optional<std::string> deleteAccountURL_;
  presentation::SettingsFacts facts_;
  presentation::ProfileCardView card_;
  presentation::SettingsView settings_;
  presentation::AccountPageView page_;
};

}  // namespace ui
