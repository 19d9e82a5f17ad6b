#include "ui/gallery/gallery_renderer.hpp"

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "billing/plan_contents.hpp"
#include "ui/engine.hpp"
#include "ui/file_question_state.hpp"
#include "ui/home_state.hpp"
#include "ui/pairing_overlay_state.hpp"
#include "ui/sign_in_state.hpp"
#include "ui/theme.hpp"
#include "ui/update_view_state.hpp"
#include "ui/window_state.hpp"

namespace gallery {
namespace {

// Qt Quick's animations read this driver's clock, which moves by one
// 60 Hz frame each time the renderer steps it and never with the wall
// clock, so a picture grabbed after N steps always shows the same instant.
class SteppedAnimationDriver final : public QAnimationDriver {
 public:
  void step() {
    elapsed_ += 16;
    advance();
  }
  qint64 elapsed() const override { return elapsed_; }

 private:
  qint64 elapsed_ = 0;
};

SteppedAnimationDriver* driver = nullptr;

// The usage card's account and billing answers, fixed.
struct FixtureUsage final : presentation::HomeUsageSource {
  std::optional<presentation::HomeUsageRow> row;
  bool isSignedIn() const override { return true; }
  bool hasCheckout() const override { return true; }
  bool canUpgrade() const override { return true; }
  std::optional<presentation::HomeUsageRow> usageRow() const override { return row; }
};

// The billing facts the sidebar and the layers read, as the billing and
// checkout models give them for the page's values.
presentation::BillingFacts billingFacts(const ui::PlanBillingValues& values) {
  using F = presentation::BillingFacts;
  using Kind = billing::BillingModel::Load::Kind;
  F facts;
  facts.billingModel = true;
  facts.checkoutModel = true;
  facts.load = values.load.kind == Kind::loaded ? F::Load::loaded
               : values.load.kind == Kind::failed ? F::Load::failed
                                                  : F::Load::loading;
  const auto* status = values.load.status ? &*values.load.status : nullptr;
  if (status) facts.mode = status->mode;
  facts.activeBefore = true;
  if (auto badge = billing::sidebarBadge(status))
    facts.sidebarBadge = *badge == billing::MacPlanBadge::upgrade ? F::Badge::upgrade : F::Badge::paymentFailed;
  facts.canUpgrade = values.canUpgrade;
  facts.checkoutSheet = values.sheet.has_value();
  return facts;
}

// The profile card's plan line for the same values.
presentation::BillingView profileView(const ui::PlanBillingValues& values) {
  const auto& status = values.load.status;
  if (!status) return {};
  return {values.load.kind == billing::BillingModel::Load::Kind::loaded, status->mode, status->plan, status->planName,
          status->paidUntil.has_value()};
}

// The owner's home the file chooser opens on, with a few folders and files
// of the fixture's own; gone with the object.
class FixtureHome {
 public:
  FixtureHome() : saved_(qgetenv("HOME")) {
    // One fixed path, as the chooser shows it.
    path_ = std::filesystem::temp_directory_path() / "gallery-home";
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    for (const char* folder : {"Documents", "Downloads", "Pictures"}) std::filesystem::create_directories(path_ / folder);
    for (const char* file : {"Holiday plan.pdf", "notes-for-phone.txt", "Receipt 2026-03.png"})
      std::ofstream(path_ / file) << file;
    // The chooser shows when each was changed: the day before the fixture's.
    const auto changed = std::chrono::file_clock::from_sys(fixtureNow - std::chrono::hours(24));
    for (const auto& entry : std::filesystem::directory_iterator(path_)) std::filesystem::last_write_time(entry.path(), changed);
    qputenv("HOME", QByteArray::fromStdString(path_.string()));
  }
  ~FixtureHome() {
    qputenv("HOME", saved_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  FixtureHome(const FixtureHome&) = delete;
  FixtureHome& operator=(const FixtureHome&) = delete;

 private:
  QByteArray saved_;
  std::filesystem::path path_;
};

// Lets the view draw `frames` frames, the animation clock one step per frame.
void play(int frames) {
  for (int i = 0; i < frames; ++i) {
    if (driver) driver->step();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    QThread::msleep(15);
  }
}

}  // namespace

void installSteppedAnimationClock() {
  driver = new SteppedAnimationDriver;
  driver->install();
}

Renderer::Renderer(QDir folder) : folder_(std::move(folder)) {}

bool Renderer::render(const Picture& picture, const Fixture& base) {
  Fixture f = base;
  if (picture.change) picture.change(f);
  const QString name = QString::fromStdString(picture.name);
  ui::Theme::setProcessReduceMotion(f.reduceMotion);

  // The window's models, each from its part of the fixture.
  auto snapshot = std::make_shared<const app::MacSnapshot>(f.snapshot);
  std::shared_ptr<const app::MacOverlay> overlay;
  if (f.overlay) overlay = std::make_shared<const app::MacOverlay>(*f.overlay);

  ui::WindowState state;
  auto facts = f.facts;
  facts.billing = billingFacts(f.plan);
  state.setFacts(facts);
  state.setUpdates(f.update);
  auto& accountPages = *state.accountPages();
  accountPages.setEnvironment(f.environment);
  accountPages.setBilling(profileView(f.plan));
  state.setSnapshot(snapshot);
  if (f.anywhereRow) accountPages.setAnywhere(*f.anywhereRow);
  if (overlay) state.setOverlay(overlay);
  state.selectPage(QString::fromStdString(f.page));
  if (f.accountMenu) state.toggleAccountMenu();

  ui::HomeState home(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
  FixtureUsage usage;
  usage.row = f.usage;
  home.setUsageSource(&usage);
  home.setSnapshot(snapshot);

  const FixtureClock clock;
  ui::PairingOverlayState pairing(clock);
  pairing.setOverlay(overlay);

  ui::PlanBillingState plan(nullptr);
  plan.locale = {"en_US", "UTC"};
  plan.actions.manageSheet = [&state](bool shown) { state.setManageSubscriptionSheet(shown); };
  auto values = f.plan;
  values.facts = facts.billing;
  values.profile = profileView(f.plan);
  plan.setValues(values);
  ui::PlanBillingState::setInstance(&plan);

  ui::SignInState signIn(clock);
  signIn.setFacts(f.signIn, 0);

  ui::UpdateViewState updates(clock, {"en_US", "UTC"});
  updates.setState(f.update);
  updates.onRelaunchConfirm = [&state](bool asked) { state.setRelaunchConfirm(asked); };
  if (f.relaunchAsked) updates.act(QStringLiteral("relaunch"));

  ui::ReviewPairingViewState review(clock, {"en_US", "UTC"});
  review.setFacts(f.review);
  if (f.reviewConfirming) review.pressOpenReviewPairing();

  ui::FileQuestionState question;
  std::optional<FixtureHome> fixtureHome;
  if (f.fileQuestion) {
    fixtureHome.emplace();
    // It opens once the view is on screen, as in the window.
    QTimer::singleShot(0, &question, [&question] { question.ask([](std::optional<std::filesystem::path>) {}); });
  }

  bool drawn = false;
  {
    QQuickView view;
    ui::prepareEngine(*view.engine());
    auto* context = view.rootContext();
    context->setContextProperty(QStringLiteral("fixture"), &state);
    context->setContextProperty(QStringLiteral("homeState"), &home);
    context->setContextProperty(QStringLiteral("pairingFixture"), &pairing);
    context->setContextProperty(QStringLiteral("fileQuestionFixture"), &question);
    context->setContextProperty(QStringLiteral("updates"), &updates);
    context->setContextProperty(QStringLiteral("signInFixture"), &signIn);
    context->setContextProperty(QStringLiteral("reviewFixture"), &review);
    const bool implicitSize = picture.width == 0 && picture.height == 0;
    if (!implicitSize) {
      view.setResizeMode(QQuickView::SizeRootObjectToView);
      view.resize(picture.width, picture.height);
    }
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport MacTavrin.Ui\n" + picture.qml, QUrl(QStringLiteral("gallery.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create(context));
    if (!root) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(component.errorString()));
    } else {
      view.setContent(QUrl(), &component, root);
      if (implicitSize) view.resize(int(std::ceil(root->implicitWidth())), int(std::ceil(root->implicitHeight())));
      view.show();
      // A few frames, so images and effects have settled, and then an
      // entrance of `settleMs` played out, so a sheet is shown at rest.
      play(12 + f.settleMs / 16);
      const QImage image = view.grabWindow();
      view.hide();
      drawn = !image.isNull() && image.save(folder_.filePath(name + QStringLiteral(".png")));
      if (!drawn) std::fprintf(stderr, "%s: no picture\n", qPrintable(name));
    }
  }
  if (f.fileQuestion) question.decline();
  ui::PlanBillingState::setInstance(nullptr);
  if (drawn) std::printf("%s\n", qPrintable(folder_.filePath(name + QStringLiteral(".png"))));
  return drawn;
}

}  // namespace gallery
