/*
 * Holds what the window knows about the account and turns it into maps for QML. Most setters store
 * one input and go through recompute, which derives the views again and emits changed only when
 * something differs. The getters read those cached views, so they are cheap and agree with each
 * other. Opening or closing the Account page changes one fact and refreshes only the settings
 * view. Actions run through callbacks the window may set; an unset one is skipped, except that
 * addresses then go to the desktop services.
 */
#include "ui/account_pages_state.hpp"

#include <QDesktopServices>
#include <QUrl>

#include "presentation/phone_app_link.hpp"

namespace ui {

namespace {

// The size is passed because a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

QByteArray bytes(const std::optional<protocol::Bytes>& data) {
  if (!data) return {};
  // This constructor copies the data, so the array does not depend on the life of `data`.
  return QByteArray(reinterpret_cast<const char*>(data->data()), qsizetype(data->size()));
}

// The shared base of the profileCard and profile maps; each adds its own keys to it.
QVariantMap identity(const presentation::MacAccount& account) {
  return {{QStringLiteral("name"), QString::fromStdString(account.name)},
          {QStringLiteral("photo"), bytes(account.photo)},
          {QStringLiteral("initials"), QString::fromStdString(presentation::avatarInitials(account.name))}};
}

// QML gets these words as the row's "kind", so a change here must be matched there.
QString kindName(presentation::AccountPageRow::Kind kind) {
  switch (kind) {
    case presentation::AccountPageRow::Kind::name: return QStringLiteral("name");
    case presentation::AccountPageRow::Kind::email: return QStringLiteral("email");
    case presentation::AccountPageRow::Kind::signInMethod: return QStringLiteral("signInMethod");
  }
  return {};
}

QVariantMap badge(const presentation::StoreBadgeTexts& texts) {
  return {{QStringLiteral("first"), QString::fromStdString(texts.firstLine)},
          {QStringLiteral("second"), QString::fromStdString(texts.secondLine)},
          {QStringLiteral("label"), QString::fromStdString(texts.accessibilityLabel)}};
}

}  // namespace

// Derives the views from the default facts, so the getters have computed values before the first
// setter call.
AccountPagesState::AccountPagesState(QObject* parent) : QObject(parent) { recompute(facts_); }

void AccountPagesState::setEnvironment(const presentation::AccountEnvironmentView& environment) {
  // Stored before the call, because recompute reads environment_ itself and not a parameter.
  // Billing and fallback work the same way.
  environment_ = environment;
  recompute(facts_);
}

void AccountPagesState::setBilling(const std::optional<presentation::BillingView>& billing) {
  billing_ = billing;
  recompute(facts_);
}

void AccountPagesState::setFallback(const std::optional<presentation::MacAccount>& fallback) {
  fallback_ = fallback;
  recompute(facts_);
}

void AccountPagesState::setAnywhere(presentation::AnywhereRow row) {
  // Changes a copy, because recompute compares it with facts_. Editing facts_ in place would make
  // the two equal and hide the change from QML.
  auto next = facts_;
  next.anywhere = row;
  recompute(std::move(next));
}

void AccountPagesState::setUpdatesConfigured(bool configured) {
  auto next = facts_;
  next.updatesConfigured = configured;
  recompute(std::move(next));
}

void AccountPagesState::setPhoneAppURL(const std::optional<std::string>& url) {
  auto next = facts_;
  next.phoneAppURL = url;
  recompute(std::move(next));
}

void AccountPagesState::setDeleteAccountURL(const std::optional<std::string>& url) {
  // Keeps the result of presentation::deleteAccountURL and not the given text. No property exposes
  // it, so nothing is recomputed or signalled.
  deleteAccountURL_ = presentation::deleteAccountURL(url);
}

// Takes the facts by value, so passing facts_ itself is fine. Profile and email are always
// overwritten from environment_, whatever the caller put there.
void AccountPagesState::recompute(presentation::SettingsFacts facts) {
  facts.profile = presentation::settingsProfile(environment_);
  // The account is dereferenced on the strength of isSignedIn alone, so that check has to imply
  // that an account is present.
  facts.email = presentation::isSignedIn(environment_) ? environment_.account->email : std::nullopt;
  auto card = presentation::profileCard(environment_, billing_, fallback_);
  auto page = presentation::accountPage(environment_);
  // Must come before the moves below, while the members still hold the old state. settings_ needs
  // no comparison, as it is derived from facts_ alone.
  const bool same = facts == facts_ && card == card_ && page == page_;
  facts_ = std::move(facts);
  card_ = std::move(card);
  page_ = std::move(page);
  settings_ = presentation::settingsView(facts_);
  // Emitted last, so a handler that reads the properties at once sees the new state in all of
  // them.
  if (!same) Q_EMIT changed();
}

QVariantMap AccountPagesState::profileCard() const {
  auto map = identity(card_.account);
  map[QStringLiteral("shown")] = card_.shown;
  // Without a plan the plan keys are still present, as empty strings and false, so QML never meets
  // an undefined value.
  map[QStringLiteral("hasPlan")] = card_.plan.has_value();
  map[QStringLiteral("planName")] = card_.plan ? QString::fromStdString(card_.plan->name) : QString();
  map[QStringLiteral("planID")] = card_.plan && card_.plan->planID ? QString::fromStdString(*card_.plan->planID) : QString();
  map[QStringLiteral("paid")] = card_.plan && card_.plan->paid;
  map[QStringLiteral("canOpen")] = card_.canOpen;
  map[QStringLiteral("hasMore")] = card_.hasMore;
  map[QStringLiteral("nameTrailingInset")] = card_.nameTrailingInset;
  return map;
}

QVariantMap AccountPagesState::settings() const {
  return {{QStringLiteral("accountPage"), settings_.accountPage},
          {QStringLiteral("accountSection"), settings_.accountSection},
          {QStringLiteral("generalSection"), settings_.generalSection},
          {QStringLiteral("waitingLine"), settings_.waitingLine},
          {QStringLiteral("waitingText"), text(presentation::anywhereWaitingText)},
          {QStringLiteral("updateSection"), settings_.updateSection},
          {QStringLiteral("phoneAppSection"), settings_.phoneAppSection}};
}

QVariantMap AccountPagesState::profile() const {
  // An empty map means that there is no profile. With a profile but no email, "email" is an empty
  // string.
  if (!facts_.profile) return {};
  auto map = identity(*facts_.profile);
  map[QStringLiteral("email")] = facts_.email ? QString::fromStdString(*facts_.email) : QString();
  return map;
}

QVariantMap AccountPagesState::accountPage() const {
  QVariantList rows;
  for (const auto& row : page_.rows)
    rows.append(QVariantMap{{QStringLiteral("kind"), kindName(row.kind)},
                            {QStringLiteral("title"), QString::fromStdString(row.title)},
                            {QStringLiteral("value"), QString::fromStdString(row.value)},
                            {QStringLiteral("provider"), row.provider ? text(account::rawValue(*row.provider)) : QString()},
                            {QStringLiteral("dividerBefore"), row.dividerBefore}});
  return {{QStringLiteral("profileBlock"), page_.profileBlock},
          {QStringLiteral("displayName"), QString::fromStdString(page_.displayName)},
          {QStringLiteral("initial"), QString::fromStdString(page_.initial)},
          {QStringLiteral("avatar"), bytes(page_.avatar)},
          {QStringLiteral("detailsCard"), page_.detailsCard},
          {QStringLiteral("rows"), rows}};
}

QString AccountPagesState::phoneAppURL() const {
  return facts_.phoneAppURL ? QString::fromStdString(*facts_.phoneAppURL) : QString();
}

QVariantMap AccountPagesState::appStoreBadge() const {
  // Having no link counts the same as a link that is not an App Store listing.
  return badge(presentation::appStoreBadge(facts_.phoneAppURL && presentation::isAppStoreListing(*facts_.phoneAppURL)));
}

QVariantMap AccountPagesState::googlePlayBadge() const { return badge(presentation::googlePlayBadge()); }

// Does nothing when the Account page is already closed, so repeated calls emit no changed. The
// card and the page do not depend on showingAccount, so refreshing settings_ is enough and
// recompute is not needed.
void AccountPagesState::settingsShown() {
  if (!facts_.showingAccount) return;
  facts_.showingAccount = false;
  settings_ = presentation::settingsView(facts_);
  Q_EMIT changed();
}

void AccountPagesState::showAccount() {
  if (facts_.showingAccount) return;
  facts_.showingAccount = true;
  settings_ = presentation::settingsView(facts_);
  Q_EMIT changed();
}

void AccountPagesState::closeAccount() { settingsShown(); }

void AccountPagesState::signOut() {
  if (closeMenu) closeMenu();
  if (signOutAction) signOutAction();
}

void AccountPagesState::openSettings() {
  // canOpen is checked here as well as given to QML, so a call while the card cannot be opened has
  // no effect.
  if (card_.canOpen && openSettingsAction) openSettingsAction();
}

void AccountPagesState::openAppStore() {
  if (facts_.phoneAppURL) open(*facts_.phoneAppURL);
}

void AccountPagesState::openGooglePlay() { open(presentation::androidListingURL()); }

void AccountPagesState::openDeleteAccount() {
  if (deleteAccountURL_) open(*deleteAccountURL_);
}

QString AccountPagesState::initials(const QString& name) const {
  return QString::fromStdString(presentation::avatarInitials(name.toStdString()));
}

void AccountPagesState::open(const std::string& url) {
  // A set openURL replaces the desktop services entirely. Otherwise the address is read as already
  // percent-encoded, and strict parsing makes a malformed one an invalid QUrl instead of repairing
  // it.
  if (openURL) {
    openURL(url);
    return;
  }
  // Only addresses the checks above accepted get here; the system opens them.
  QDesktopServices::openUrl(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
}

}  // namespace ui
