/*
 * Keeps the window's facts and the model derived from them, and answers the view's questions from
 * both. A setter copies the facts, alters the copy and passes it to update(), which derives a new
 * model, applies the reactions to the change, stores the result and emits changed() if something
 * visible differs. The account pages hold their own state, and their identity card feeds back into
 * the facts. Whether a task can be stopped is kept beside the facts and announces itself.
 */
#include "ui/window_state.hpp"

#include <QVariantMap>

#include "presentation/home_pages.hpp"
#include "presentation/pairing_overlay.hpp"

namespace ui {

using presentation::MacPage;

WindowState::WindowState(QObject* parent)
    : QObject(parent), info_(new InfoPresenter(this)), accountPages_(new AccountPagesState(this)) {
  // Gives the accessors a model that matches the initial facts before the first update().
  model_ = presentation::deriveWindow(facts_);
  connect(this, &WindowState::closeInfo, info_, &InfoPresenter::close);
  accountPages_->closeMenu = [this] { closeAccountMenu(); };
  accountPages_->openSettingsAction = [this] { selectPage(QStringLiteral("Settings")); };
  // The sidebar shows the profile card while the account views have an identity.
  connect(accountPages_, &AccountPagesState::changed, this, [this] {
    // The account pages announce other changes too; only a different card visibility needs a new
    // model.
    if (accountPages_->card().shown == facts_.profileIdentity) return;
    auto next = facts_;
    next.profileIdentity = accountPages_->card().shown;
    update(std::move(next));
  });
}

void WindowState::setSnapshot(std::shared_ptr<const app::MacSnapshot> snapshot) {
  snapshot_ = std::move(snapshot);
  auto next = facts_;
  // A null snapshot leaves the facts taken from the last one in place, though macName() turns
  // empty.
  if (snapshot_) {
    next.permissionCount = snapshot_->missingPermissionCount();
    next.justPaired = snapshot_->justPaired;
    next.phoneAppURL = snapshot_->iPhoneAppURL.has_value();
    accountPages_->setPhoneAppURL(snapshot_->iPhoneAppURL);
    accountPages_->setAnywhere(presentation::settingsAnywhereRow(snapshot_->anywhere));
    std::optional<presentation::MacAccount> fallback;
    if (snapshot_->account) fallback = presentation::MacAccount{snapshot_->account->name, snapshot_->account->photo};
    // Runs without an account too, passing none so that an earlier fallback is cleared. It has to
    // precede the reading of the card below, because `next` was copied before the pages changed.
    accountPages_->setFallback(fallback);
    // The account views may just have gained or lost the identity the card shows.
    next.profileIdentity = accountPages_->card().shown;
  }
  update(std::move(next));
}

void WindowState::setOverlay(std::shared_ptr<const app::MacOverlay> overlay) {
  overlay_ = std::move(overlay);
  auto next = facts_;
  // Unlike a null snapshot, a null overlay is still translated, so the facts follow the overlay's
  // going.
  next.overlay = presentation::overlayFacts(overlay_.get());
  update(std::move(next));
}

// Replaces the facts as a whole, local ones such as the page included, apart from two. The profile
// identity is taken from the card whatever the caller says, and the phone address counts as
// present if either side has it: false from the caller with an address in the snapshot gives true.
void WindowState::setFacts(const presentation::WindowFacts& facts) {
  accountPages_->setUpdatesConfigured(facts.updates.configured);
  auto next = facts;
  next.profileIdentity = accountPages_->card().shown;
  next.phoneAppURL = facts.phoneAppURL || (snapshot_ && snapshot_->iPhoneAppURL);
  update(std::move(next));
}

void WindowState::setAccount(const presentation::AccountFacts& account) {
  if (account == facts_.account) return;
  auto next = facts_;
  next.account = account;
  update(std::move(next));
}

void WindowState::setBilling(const presentation::BillingFacts& billing) {
  if (billing == facts_.billing) return;
  auto next = facts_;
  next.billing = billing;
  update(std::move(next));
}

void WindowState::setUpdates(const updates::MacUpdateState& state) {
  // Settings shows its Software Update section only for an updater that
  // has somewhere to look.
  accountPages_->setUpdatesConfigured(state.configured);
  auto next = facts_;
  next.updates = presentation::updateFacts(state);
  // Compares the derived facts, not the updater's state, so a change that updateFacts does not
  // carry over stops here.
  if (next.updates == facts_.updates) return;
  update(std::move(next));
}

// The flag is one of the local facts, which update() compares directly: flipping it emits
// changed() even if the derived model stays equal.
void WindowState::setRelaunchConfirm(bool asked) {
  if (asked == facts_.local.relaunchConfirm) return;
  auto next = facts_;
  next.local.relaunchConfirm = asked;
  update(std::move(next));
}

void WindowState::setManageSubscriptionSheet(bool shown) {
  if (shown == facts_.local.manageSubscriptionSheet) return;
  auto next = facts_;
  next.local.manageSubscriptionSheet = shown;
  update(std::move(next));
}

// Takes the facts by value because a reaction may still alter them before they are stored. The old
// facts and model must stay untouched until the comparisons are done.
void WindowState::update(presentation::WindowFacts next) {
  auto model = presentation::deriveWindow(next);
  if (rendered_) {
    // Reactions fire on changes after the first render only.
    const auto reaction = presentation::reactToChange(model_, model, facts_.account, next.account, next.local.page);
    if (reaction.page) next.local.page = *reaction.page;
    if (reaction.closeAccountMenu) next.local.accountMenuOpen = false;
    // Emitted before the new facts are stored, so a directly connected slot still reads the old
    // state.
    if (reaction.closeInfo) Q_EMIT closeInfo();
    // The first model served to find the reaction. If that moved the page or closed the menu, the
    // model has to be derived again, or it would describe the page just left.
    model = presentation::deriveWindow(next);
  }
  rendered_ = true;
  // Must be computed before the moves below. A fact outside `local` that leaves the model equal is
  // stored without a signal.
  const bool same = model == model_ && next.local == facts_.local;
  facts_ = std::move(next);
  model_ = std::move(model);
  // Comes last, so listeners that read back through the accessors see the new state.
  if (!same) Q_EMIT changed();
}

QString WindowState::root() const {
  using R = presentation::WindowRoot;
  switch (model_.root) {
    case R::signIn: return QStringLiteral("signIn");
    case R::restoringBlank: return QStringLiteral("restoring");
    case R::setNewPassword: return QStringLiteral("setNewPassword");
    case R::signedInLayout: return QStringLiteral("layout");
    case R::pairingCode: return QStringLiteral("pairingCode");
    case R::pairedMoment: return QStringLiteral("pairedMoment");
    case R::pairingOutcome: return QStringLiteral("pairingOutcome");
  }
  // Reached only by a value outside the enum; the switch has no default, so compilers can warn
  // about an unhandled root.
  return QStringLiteral("layout");
}

// Builds one row for each visible page, in the model's order. With the plan badge at `upgrade`,
// the planBilling row gets upgradeChip true and paymentDot false, and other rows get false for
// both; a single badge value can never set the two together.
QVariantList WindowState::pages() const {
  QVariantList list;
  for (auto page : model_.visiblePages) {
    QVariantMap row;
    row["title"] = QString::fromUtf8(presentation::pageTitle(page).data(), qsizetype(presentation::pageTitle(page).size()));
    row["icon"] = QString::fromUtf8(presentation::pageIcon(page).data(), qsizetype(presentation::pageIcon(page).size()));
    row["selected"] = page == facts_.local.page;
    // The model has one badge text, meant for home; other rows carry empty strings so that every
    // row has the same keys.
    const bool home = page == MacPage::home;
    row["badge"] = home ? QString::fromStdString(model_.homeBadgeText) : QString();
    row["badgeAccessibility"] = home ? QString::fromStdString(model_.homeBadgeAccessibility) : QString();
    row["paymentDot"] = page == MacPage::planBilling && model_.planBadge == presentation::PlanBadge::paymentIssue;
    row["upgradeChip"] = page == MacPage::planBilling && model_.planBadge == presentation::PlanBadge::upgrade;
    list.append(row);
  }
  return list;
}

QString WindowState::page() const {
  const auto title = presentation::pageTitle(facts_.local.page);
  return QString::fromUtf8(title.data(), qsizetype(title.size()));
}

QString WindowState::dialog() const {
  using D = presentation::OverlayDialog;
  switch (model_.dialog) {
    case D::none: return {};
    case D::pairingRequest: return QStringLiteral("pairingRequest");
    case D::turnOffAnywhere: return QStringLiteral("turnOffAnywhere");
    case D::forgetIPhone: return QStringLiteral("forgetIPhone");
  }
  return {};
}

QString WindowState::topLayer() const {
  using T = presentation::TopLayer;
  switch (model_.top) {
    case T::none: return {};
    case T::accountSwitched: return QStringLiteral("accountSwitched");
    case T::updateAvailable: return QStringLiteral("updateAvailable");
    case T::updateDownloading: return QStringLiteral("updateDownloading");
    case T::relaunch: return QStringLiteral("relaunch");
  }
  return {};
}

QVariantMap WindowState::accountSwitchedDialog() const {
  const auto text = presentation::accountSwitchedDialogText();
  return {{QStringLiteral("title"), QString::fromStdString(text.title)},
          {QStringLiteral("body"), QString::fromStdString(text.body)},
          {QStringLiteral("confirm"), QString::fromStdString(text.confirm)}};
}

// Empty until a snapshot has arrived.
QString WindowState::macName() const { return snapshot_ ? QString::fromStdString(snapshot_->macName) : QString(); }

void WindowState::setFullScreen(bool fullScreen) {
  if (fullScreen == facts_.local.fullScreen) return;
  auto next = facts_;
  next.local.fullScreen = fullScreen;
  update(std::move(next));
}

void WindowState::setTitleBar(double height) {
  // titleBarChanged decides what counts as a new height, where the sidebar's height below is
  // compared exactly.
  if (!presentation::titleBarChanged(facts_.local.titleBar, height)) return;
  auto next = facts_;
  next.local.titleBar = height;
  update(std::move(next));
}

void WindowState::setSidebarHeight(double height) {
  if (height == facts_.local.sidebarHeight) return;
  auto next = facts_;
  next.local.sidebarHeight = height;
  update(std::move(next));
}

void WindowState::selectPage(const QString& title) {
  const auto page = presentation::pageFromTitle(title.toStdString());
  // An unknown title or the current page returns before closeInfo, so an open info stays open.
  if (!page || *page == facts_.local.page) return;
  auto next = facts_;
  next.local.page = *page;
  Q_EMIT closeInfo();
  update(std::move(next));
}

// Needs no equality check, since a flip always differs. A reaction in update() may still close the
// menu again.
void WindowState::toggleAccountMenu() {
  auto next = facts_;
  next.local.accountMenuOpen = !next.local.accountMenuOpen;
  update(std::move(next));
}

void WindowState::closeAccountMenu() {
  if (!facts_.local.accountMenuOpen) return;
  auto next = facts_;
  next.local.accountMenuOpen = false;
  update(std::move(next));
}

// Bypasses update() because the value is not among the facts, so it has to emit changed() itself.
void WindowState::setCanStopTask(bool canStop) {
  if (canStop == canStop_) return;
  canStop_ = canStop;
  Q_EMIT changed();
}

void WindowState::stopTask() {
  // Checked again at the press, since the command may have been triggered just as stopping ceased
  // to be possible.
  if (!canStopTask()) return;
  // The action is handed to `onHost` instead of being called here; without `onHost` the press does
  // nothing.
  if (onHost) onHost(stopTaskAction);
}

}  // namespace ui
