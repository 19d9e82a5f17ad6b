// Renders every kit component and window state into PNG files of one
// folder, from a fixture snapshot, with a fixed clock and reduce motion on,
// so a reviewer can look at them.
//
//   ui-gallery <folder>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/state_adapter.hpp"
#include "billing/plan_contents.hpp"
#include "presentation/activity_presenter.hpp"
#include "presentation/hud_view.hpp"
#include "ui/hud_panel_window.hpp"
#include "ui/engine.hpp"
#include "ui/file_question_state.hpp"
#include "ui/home_state.hpp"
#include "ui/theme.hpp"
#include "ui/pairing_overlay_state.hpp"
#include "ui/update_view_state.hpp"
#include "ui/sign_in_state.hpp"
#include "ui/plan_billing_state.hpp"
#include "ui/review_pairing_view_state.hpp"
#include "ui/window_state.hpp"

namespace {

struct Shot {
  const char* name;
  int width, height;
  const char* qml;  // an Item; `fixture` is the window state
};

std::shared_ptr<const app::MacSnapshot> fixtureSnapshot(bool missingPermissions) {
  auto s = std::make_shared<app::MacSnapshot>(app::MacSnapshot::initial("Studio Mac"));
  s->screenRecording = !missingPermissions;
  s->accessibility = !missingPermissions;
  return s;
}

const Shot kitShots[] = {
    {"kit-buttons", 760, 300, R"(
Rectangle { color: Theme.color.macWindowBackground
  Column { x: 24; y: 24; spacing: 14
    Row { spacing: 10
      MacButton { title: "Primary"; style: "primary" }
      MacButton { title: "Secondary"; style: "secondary" }
      MacButton { title: "Destructive"; style: "destructive" }
      MacButton { title: "Solid blue"; style: "solidBlue" }
      MacButton { title: "Plain"; style: "plain" }
    }
    Row { spacing: 10
      MacButton { title: "Row"; style: "secondary"; size: "row" }
      MacButton { title: "Card"; style: "secondary"; size: "card" }
      MacButton { title: "Mini"; style: "secondary"; size: "mini" }
      MacButton { title: "Details"; style: "plain"; chevron: true }
      MacButton { title: "Coral"; style: "plain"; textColor: Theme.color.macCoral }
      MacButton { title: "200 wide"; style: "primary"; fixedWidth: 200 }
    }
    Item { width: 600; height: 36
      MacButton { title: "Fills its width"; style: "primary"; fixedWidth: Infinity } }
  } })"},
    {"kit-focus-ring", 520, 90, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 24; y: 24; spacing: 18
    MacButton { title: "Primary"; style: "primary" }
    MacButton { id: focused; title: "Has focus"; style: "secondary" }
    MacSwitch { isOn: true; label: "A switch" }
  }
  Component.onCompleted: Qt.callLater(function() { focused.nextItemInFocusChain(true).forceActiveFocus() }) })"},
    {"kit-switch-spinner-icons", 520, 160, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 24; y: 24; spacing: 18
    MacSwitch { isOn: false; label: "Off switch" }
    MacSwitch { isOn: true; label: "On switch" }
    MacSpinner { size: 16 }
    MacSpinner { size: 32 }
    MacIcon { name: "house"; size: 20 }
    MacIcon { name: "iphone"; size: 20; color: Theme.color.macAccent }
    MacIcon { name: "gearshape"; size: 20 }
    MacIcon { name: "creditcard"; size: 20 }
    MacIcon { name: "exclamationmark-circle-fill"; size: 16; color: Theme.color.macWarning }
    MacChevron {}
    MacRowValue { text: "Value" }
  }
  Row { x: 24; y: 90; spacing: 18
    MacVectorGlyph { glyph: "person"; width: 20; height: 20 }
    MacVectorGlyph { glyph: "envelope"; width: 20; height: 20 }
    MacVectorGlyph { glyph: "trash"; width: 20; height: 20; color: "#F87171" }
    MacVectorGlyph { glyph: "trash"; width: 40; height: 20 }
    MacAppIcon { size: 40 }
  } })"},
    {"kit-scaffold-group-rows", 900, 560, R"(
MacPageScaffold { title: "Settings"; subtitle: "A subtitle set at 14 points in the secondary text colour wraps onto as many lines as it needs rather than being cut short, whatever the width of the page."
  MacSectionHeader { title: "Section header" }
  Item { width: 1; height: 8 }
  MacGroup {
    MacHomeRow { title: "A row"; subtitle: "With a subtitle"; leading: Component { MacIcon { name: "house"; size: 20 } }
                 trailing: Component { MacChevron {} } }
    MacDivider { leading: 50; lineOpacity: 0.06 }
    MacHomeRow { title: "A switch row"; leading: Component { MacIcon { name: "gearshape"; size: 20 } }
                 trailing: Component { MacSwitch { isOn: true; label: "A switch row" } } }
    MacDivider { leading: 50; lineOpacity: 0.06 }
    MacHomeRow { title: "A value row"; trailing: Component { MacRowValue { text: "Value" } } }
  }
  Item { width: 1; height: 16 }
  MacHomeHeader { title: "Home header"; trailing: "2 of 3" }
} )"},
    {"kit-gradient-card", 420, 200, R"(
Rectangle { color: Theme.color.macWindowBackground
  MacGradientCard { x: 20; y: 20; width: 380; height: 160; cornerRadius: 16; manualTime: 0
    Text { x: 20; y: 20; text: "Gradient card"; color: "white"; font: Theme.kitFont(15, Font.DemiBold) } } })"},
    {"kit-dialog", 520, 300, R"(
Rectangle { color: Theme.color.macWindowBackground
  MacDialog { x: 50; y: 20; dialogWidth: 420
    title: "A dialog title long enough to wrap onto a second line inside the fixed width"
    MacDialogText { text: "Dialog body text in the secondary colour, wrapping within the card and never truncated." }
    actions: [ MacButton { title: "Cancel"; style: "secondary"; size: "dialog" },
               MacButton { title: "Confirm"; style: "primary"; size: "dialog" } ]
  } })"},
    {"kit-pop-and-shake", 420, 120, R"(
Rectangle { color: Theme.color.macWindowBackground
  Row { x: 30; y: 30; spacing: 40
    Rectangle { id: a; width: 40; height: 40; radius: 20; color: Theme.color.macSuccess
      transform: SuccessPop { target: a; elapsed: 0.09 } }
    Rectangle { id: b; width: 40; height: 40; radius: 20; color: Theme.color.macSuccess
      transform: SuccessPop { target: b } }
    Rectangle { width: 120; height: 40; radius: 8; color: Theme.color.brandField
      border.color: Theme.color.macDanger
      transform: WrongCodeShake { elapsed: 0.06 } }
  } })"},
    {"kit-hero-line", 900, 240, R"(
Rectangle { color: Theme.color.brandNight
  Column { anchors.centerIn: parent; spacing: 20
    HeroLine { minimumSize: 22; offeredWidth: 820 }
    HeroLine { minimumSize: 22; offeredWidth: 380 }
  } })"},
};

struct WindowShot {
  const char* name;
  int width, height;
  const char* page;
  bool missingPermissions;
  bool fullScreen;
  bool restoring;
  bool planBilling;
  double coverElapsed;  // below 0: the cover is done
  bool overlay = false;  // a pairing request with a sample dialog plugged in
};

const WindowShot windowShots[] = {
    {"window-home", 1200, 780, "Home", false, false, false, false, -1},
    {"window-home-permissions-badge", 1200, 780, "Home", true, false, false, false, -1},
    {"window-phones", 1200, 780, "Phones", false, false, false, false, -1},
    {"window-settings-narrow", 800, 620, "Settings", false, false, false, false, -1},
    {"window-full-screen", 1200, 780, "Home", false, true, false, false, -1},
    {"window-plan-billing-payment-issue", 1200, 780, "Plan & Billing", false, false, false, true, -1},
    {"window-restoring", 1200, 780, "Home", false, false, true, false, 0.2},
    {"window-launch-cover", 1200, 780, "Home", false, false, false, false, 0.2},
    // The launch intro over a window still restoring, at key times after its start.
    {"window-launch-intro-0.10s", 1200, 780, "Home", false, false, true, false, 0.1},
    {"window-launch-intro-0.50s", 1200, 780, "Home", false, false, true, false, 0.5},
    {"window-launch-intro-0.80s", 1200, 780, "Home", false, false, true, false, 0.8},
    {"window-launch-intro-1.20s", 1200, 780, "Home", false, false, true, false, 1.2},
    {"window-launch-intro-1.42s", 1200, 780, "Home", false, false, true, false, 1.42},
    {"window-overlay-layer", 1200, 780, "Home", false, false, false, false, -1, true},
};

// The Plan & Billing page's fixtures: a catalogue of lite and pro, monthly
// and yearly, on 4 March 2026.
billing::BillingStatus billingFixture(bool paid, bool paymentIssue) {
  using billing::BillingStatus;
  auto s = billing::emptyStatus("enforce");
  BillingStatus::Plan free{.id = "free", .name = "Free", .rank = 0, .isDefault = true};
  BillingStatus::Plan lite{.id = "lite", .name = "Lite", .rank = 1};
  BillingStatus::Plan pro{.id = "pro", .name = "Pro", .rank = 2};
  s.plans = {free, lite, pro};
  const auto offer = [](std::string id, std::string plan, std::string name, std::string period, std::int64_t price) {
    BillingStatus::DodoOffer o;
    o.productID = std::move(id);
    o.plan = std::move(plan);
    o.planName = std::move(name);
    o.period = std::move(period);
    o.price = {price, "USD", "$" + std::to_string(price / 100)};
    return o;
  };
  s.dodoOffers = {offer("prod_lite", "lite", "Lite", "1 month", 900), offer("prod_pro", "pro", "Pro", "1 month", 1900),
                  offer("prod_pro_year", "pro", "Pro", "1 year", 19000)};
  s.dodoPurchasesAvailable = true;
  s.planName = "Free";
  const billing::Date april1(std::chrono::seconds(1775001600));
  BillingStatus::Usage usage;
  usage.percentUsed = 62;
  usage.percentRemaining = 38;
  usage.periodEnd = april1;
  s.usage = usage;
  if (paid) {
    s.plan = "lite";
    s.planName = "Lite";
    s.productID = "prod_lite";
    s.paidUntil = april1;
    s.subscription = BillingStatus::Subscription{.willRenew = true, .billingIssue = paymentIssue, .store = "dodo"};
  }
  return s;
}

// `settleMs` holds the picture back until an entrance of that length has
// played out, so a sheet is shown at rest rather than mid-fade.
bool save(QQuickView& view, const QString& path, int settleMs = 0) {
  view.show();
  // A few frames, so images and effects have settled.
  for (int i = 0; i < 10; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    QThread::msleep(15);
  }
  QElapsedTimer shown;
  shown.start();
  while (shown.elapsed() < settleMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    QThread::msleep(15);
  }
  const QImage image = view.grabWindow();
  view.hide();
  return !image.isNull() && image.save(path);
}

// The usage card's account and billing answers, fixed.
struct FixtureUsage final : presentation::HomeUsageSource {
  std::optional<presentation::HomeUsageRow> row;
  bool isSignedIn() const override { return true; }
  bool hasCheckout() const override { return true; }
  bool canUpgrade() const override { return true; }
  std::optional<presentation::HomeUsageRow> usageRow() const override { return row; }
};

// Home and Phones in their states, and the lane at its sizes.
template <typename Render>
void renderHomeShots(Render& render) {
  using app::MacAnywhereDisplay;
  const auto a = *protocol::Uuid::parse("6F9619FF-8B86-4011-B42D-00C04FC964FF");
  const auto b = *protocol::Uuid::parse("7F9619FF-8B86-4011-B42D-00C04FC964FF");
  const auto c = *protocol::Uuid::parse("8F9619FF-8B86-4011-B42D-00C04FC964FF");
  const platform::WallClock::time_point seen{std::chrono::hours(490000) + std::chrono::minutes(5)};
  auto base = [&] {
    app::MacSnapshot s = app::MacSnapshot::initial("Studio Mac");
    s.paired = {{a, "Ana’s phone", {}, seen, false}};
    s.anywhere = MacAnywhereDisplay::of(MacAnywhereDisplay::Kind::on);
    return s;
  };
  struct HomeShot {
    std::string name;
    app::MacSnapshot snapshot;
    std::optional<presentation::HomeUsageRow> usage;
    const char* page = "Home";
  };
  std::vector<HomeShot> shots;
  {
    auto none = app::MacSnapshot::initial("Studio Mac");
    none.screenRecording = false;
    shots.push_back({"home-no-phone", none, std::nullopt});
    shots.push_back({"home-paired", base(), std::nullopt});
    auto connecting = base();
    connecting.peers = {{a, "Ana’s phone", false, video::VideoPresence::none}};
    connecting.connection = app::MacSnapshot::Connection{a, "Ana’s phone", false};
    shots.push_back({"home-connecting", connecting, std::nullopt});
    auto connected = connecting;
    connected.connection->connected = true;
    shots.push_back({"home-connected", connected, std::nullopt});
    auto waiting = base();
    waiting.anywhere = MacAnywhereDisplay::of(MacAnywhereDisplay::Kind::waitingForIPhone);
    waiting.screenRecordingNeedsReopen = true;
    waiting.accessibility = false;
    shots.push_back({"home-anywhere-waiting", waiting, std::nullopt});
    shots.push_back({"home-usage-low", base(),
                     presentation::HomeUsageRow{presentation::HomeUsageRow::Kind::low, 0.12,
                                                "12% of Weekly AI Usage left", "Resets Jan 3", "Upgrade"}});
    shots.push_back({"home-usage-used-up", base(),
                     presentation::HomeUsageRow{presentation::HomeUsageRow::Kind::usedUp, 0,
                                                "Weekly AI Usage used up", "Resets Jan 3", "Upgrade to Pro"}});
    auto empty = app::MacSnapshot::initial("Studio Mac");
    shots.push_back({"phones-empty", empty, std::nullopt, "Phones"});
    auto three = base();
    three.paired = {{a, "Ana’s phone", {}, seen, false}, {b, "Work phone", {}, seen, true},
                    {c, "Old phone", {}, seen, false}};
    three.peers = {{a, "Ana’s phone", true, video::VideoPresence::streaming}};
    shots.push_back({"phones-three-states", three, std::nullopt, "Phones"});
    auto away = three;
    away.paired.resize(1);
    shots.push_back({"home-anywhere-away", away, std::nullopt});
  }
  for (const auto& shot : shots) {
    ui::WindowState state;
    ui::HomeState home;
    FixtureUsage usage;
    usage.row = shot.usage;
    home.setLocale(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    home.setUsageSource(&usage);
    auto snapshot = std::make_shared<const app::MacSnapshot>(shot.snapshot);
    state.setSnapshot(snapshot);
    home.setSnapshot(snapshot);
    state.selectPage(QString::fromUtf8(shot.page));
    const QByteArray qml =
        "WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }";
    render(QString::fromStdString(shot.name), 1200, 780, qml, &state, nullptr, &home);
  }
  // The lane at its three sizes: mid-loop while connecting, and at rest.
  for (const char* scale : {"1", "2", "4"}) {
    const QByteArray qml = QByteArray(R"(
Rectangle { color: Theme.color.macCardFill
  Component.onCompleted: Theme.reduceMotion = false
  Column { x: 20; y: 20; spacing: 16
    Row { spacing: 24
      ConnectionLane { size: "inline"; laneScale: )") + scale + R"(; manualTime: 2.05 }
      ConnectionLane { size: "inline"; direction: "reach"; laneScale: )" + scale + R"(; manualTime: 1.58 }
      ConnectionLane { size: "inline"; laneScale: )" + scale + R"(; connecting: false; manualTime: 2 }
    }
    Row { spacing: 24
      ConnectionLane { size: "cardPhone"; laneScale: )" + scale + R"( * 0.36; manualTime: 2.05 }
      ConnectionLane { size: "cardPhone"; laneScale: )" + scale + R"( * 0.36; connecting: false; manualTime: 2 }
    }
    Row { spacing: 24
      ConnectionLane { size: "cardMac"; laneScale: )" + scale + R"( * 0.36; manualTime: 0.25 }
      ConnectionLane { size: "cardMac"; laneScale: )" + scale + R"( * 0.36; connecting: false; manualTime: 2 }
    }
  } })";
    // Two card lanes side by side: 338 points each at the row's scale,
    // the spacing and both margins.
    const int width = std::max(900, static_cast<int>(std::ceil(2 * 338 * 0.36 * std::atof(scale) + 24 + 40)));
    render(QStringLiteral("lane-scale-%1").arg(QString::fromUtf8(scale)), width, 600, qml, nullptr);
  }
  ui::Theme::setProcessReduceMotion(true);
  render(QStringLiteral("kit-status-pills"), 700, 200, R"(
Rectangle { color: Theme.color.macWindowBackground
  Column { x: 20; y: 20; spacing: 10
    Row { spacing: 18
      MacStatusView { label: "Connected"; tone: "success" }
      MacStatusView { label: "Not allowed"; tone: "error" }
      MacStatusView { label: "Neutral"; tone: "neutral" }
      MacStatusView { label: "Progress"; tone: "progress" }
    }
    Row { spacing: 18
      MacStatusView { label: "Unavailable"; tone: "unavailable" }
      MacStatusView { label: "Needs attention"; tone: "warning" }
      MacStatusView { label: "Reconnecting…"; tone: "connecting" }
      MacStatusView { label: "Turning on…"; tone: "reaching" }
    }
    MacStatusView { label: "A long status statement stays on one line and widens instead of wrapping"; tone: "success" }
  } })", nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui-gallery <folder>\n");
    return 2;
  }
  qputenv("QSG_RHI_BACKEND", "opengl");
  QGuiApplication application(argc, argv);
  ui::Theme::setProcessReduceMotion(true);
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QDir().mkpath(folder.path());
  int failures = 0;
  ui::SignInState* signInFixture = nullptr;
  int settleMs = 0;

  auto render = [&](const QString& name, int width, int height, const QByteArray& qml, ui::WindowState* state,
                    ui::PairingOverlayState* pairing = nullptr, ui::HomeState* home = nullptr,
                    ui::FileQuestionState* question = nullptr, ui::UpdateViewState* updates = nullptr) {
    QQuickView view;
    ui::prepareEngine(*view.engine());
    if (home) view.rootContext()->setContextProperty(QStringLiteral("homeState"), home);
    view.rootContext()->setContextProperty(QStringLiteral("fixture"), state);
    view.rootContext()->setContextProperty(QStringLiteral("pairingFixture"), pairing);
    view.rootContext()->setContextProperty(QStringLiteral("fileQuestionFixture"), question);
    view.rootContext()->setContextProperty(QStringLiteral("updates"), updates);
    view.rootContext()->setContextProperty(QStringLiteral("signInFixture"), signInFixture);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(width, height);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport MacTavrin.Ui\n" + qml, QUrl(QStringLiteral("gallery.qml")));
    auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
    if (!root) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(component.errorString()));
      ++failures;
      return;
    }
    view.setContent(QUrl(), &component, root);
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!save(view, path, settleMs)) {
      std::fprintf(stderr, "%s: no picture\n", qPrintable(name));
      ++failures;
    } else {
      std::printf("%s\n", qPrintable(path));
    }
  };

  for (const auto& shot : kitShots) render(QString::fromUtf8(shot.name), shot.width, shot.height, shot.qml, nullptr);

  for (const auto& shot : windowShots) {
    ui::WindowState state;
    presentation::WindowFacts facts;
    facts.local.fullScreen = shot.fullScreen;
    if (shot.restoring) facts.account = {true, presentation::AccountFacts::State::restoring, false, false, false};
    if (shot.planBilling) {
      facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
      facts.billing = {true, true, presentation::BillingFacts::Load::loaded, "enforce", false,
                       presentation::BillingFacts::Badge::paymentFailed, false, false};
    }
    state.setFacts(facts);
    // The pages read the same snapshot as the sidebar.
    const auto snapshot = fixtureSnapshot(shot.missingPermissions);
    state.setSnapshot(snapshot);
    ui::HomeState home;
    FixtureUsage usage;
    home.setLocale(QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc());
    home.setUsageSource(&usage);
    home.setSnapshot(snapshot);
    state.selectPage(QString::fromUtf8(shot.page));
    if (shot.overlay) {
      auto overlay = std::make_shared<app::MacOverlay>();
      overlay->kind = app::MacOverlay::Kind::pairingRequest;
      overlay->deviceName = "Ana’s phone";
      state.setOverlay(overlay);
    }
    QByteArray qml = "WindowContent { windowState: fixture; ";
    if (shot.overlay)
      qml += "dialogs: ({ pairingRequest: sample }); Component { id: sample; MacDialog { title: \"A dialog plugged "
             "into the overlay layer\"; MacDialogText { text: \"The layer dims the window and centres its dialog "
             "over the page area.\" } actions: [ MacButton { title: \"Close\"; style: \"secondary\"; size: "
             "\"dialog\" } ] } } ";
    qml += "Component.onCompleted: {";
    // The cover plays its intro only with motion: reduce motion lifts it at once.
    qml += shot.coverElapsed < 0 ? "cover.manualClock = true; cover.elapsed = 10"
                                 : "Theme.reduceMotion = false; cover.manualClock = true; cover.elapsed = " +
                                       QByteArray::number(shot.coverElapsed);
    qml += "} }";
    render(QString::fromUtf8(shot.name), shot.width, shot.height, qml, &state, nullptr, &home);
  }
  {
    // The file dialog a phone's request opens, over the Home page; it opens
    // once the view is on screen, as in the window.
    ui::WindowState state;
    state.setSnapshot(fixtureSnapshot(false));
    ui::FileQuestionState question;
    // The chooser opens on the owner's home: one of the fixture's own.
    const QByteArray home = qgetenv("HOME");
    const auto fixtureHome = std::filesystem::temp_directory_path() / ("gallery-home-" + std::to_string(::getpid()));
    for (const char* folder : {"Documents", "Downloads", "Pictures"})
      std::filesystem::create_directories(fixtureHome / folder);
    for (const char* file : {"Holiday plan.pdf", "notes-for-phone.txt", "Receipt 2026-03.png"})
      std::ofstream(fixtureHome / file) << file;
    qputenv("HOME", QByteArray::fromStdString(fixtureHome.string()));
    QTimer::singleShot(0, &question, [&question] { question.ask([](std::optional<std::filesystem::path>) {}); });
    render(QStringLiteral("window-send-file-dialog"), 1200, 780,
           "Item { WindowContent { anchors.fill: parent; windowState: "
           "fixture; Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } "
           "SendFileDialog { question: fileQuestionFixture } }",
           &state, nullptr, nullptr, &question);
    question.decline();
    qputenv("HOME", home);
    std::filesystem::remove_all(fixtureHome);
  }
  // The pairing screens and confirmations in the window, on a still clock.
  const platform::ContinuousClock::time_point still{std::chrono::hours(1)};
  using Kind = app::MacOverlay::Kind;
  using Outcome = app::MacOverlay::Outcome;
  using Failure = app::MacOverlay::Failure;
  struct PairingShot {
    std::string name;
    app::MacOverlay overlay;
    bool phoneApp = false;
  };
  std::vector<PairingShot> pairingShots;
  auto overlayOf = [](Kind kind) {
    app::MacOverlay overlay;
    overlay.kind = kind;
    return overlay;
  };
  {
    auto request = overlayOf(Kind::pairingRequest);
    request.deviceName = "Ana’s phone";
    pairingShots.push_back({"pairing-request-sheet", request});
    auto code = overlayOf(Kind::pairingCode);
    code.code = "042 917";
    code.expiresAt = still + std::chrono::seconds(152);
    code.qr = "mactavrin://pair?v=2&mac=6F9619FF-8B86-4011-B42D-00C04FC964FF&code=042917&k=p6enp6enp6enp6enp6enpw";
    pairingShots.push_back({"pairing-code", code});
    code.expiresAt = still - std::chrono::seconds(1);
    pairingShots.push_back({"pairing-code-expired", code});
    code.expiresAt = still + std::chrono::seconds(152);
    pairingShots.push_back({"pairing-code-phone-app", code, true});
    const std::pair<Failure, const char*> failures[] = {
        {Failure::connectionLost, "connection-lost"},     {Failure::identityRejected, "identity-rejected"},
        {Failure::couldNotSave, "could-not-save"},        {Failure::accountMismatch, "account-mismatch"},
        {Failure::phoneSignedOut, "phone-signed-out"},    {Failure::phoneNeedsUpdate, "phone-needs-update"},
        {Failure::macNeedsUpdate, "mac-needs-update"},    {Failure::accountUnverified, "account-unverified"},
        {Failure::notFinished, "not-finished"}};
    for (const auto& [failure, name] : failures) {
      auto outcome = overlayOf(Kind::pairingOutcome);
      outcome.outcome = Outcome::failed;
      outcome.failure = failure;
      pairingShots.push_back({std::string("pairing-outcome-") + name, outcome});
    }
    auto locked = overlayOf(Kind::pairingOutcome);
    locked.outcome = Outcome::lockedOut;
    locked.retryAt = still + std::chrono::seconds(60);
    pairingShots.push_back({"pairing-outcome-locked-out", locked});
    auto paired = overlayOf(Kind::pairingOutcome);
    paired.outcome = Outcome::paired;
    paired.iPhone = "Ana’s phone";
    pairingShots.push_back({"pairing-paired-moment", paired});
    auto forget = overlayOf(Kind::forgetIPhone);
    forget.deviceName = "Ana’s phone";
    pairingShots.push_back({"dialog-forget-phone", forget});
    forget.error = "The pairing couldn’t be removed: The trusted phones could not be saved.";
    pairingShots.push_back({"dialog-forget-phone-failed", forget});
    auto turnOff = overlayOf(Kind::turnOffAnywhere);
    turnOff.deviceName = "Your phone";
    pairingShots.push_back({"dialog-turn-off-anywhere", turnOff});
  }
  for (const auto& shot : pairingShots) {
    ui::WindowState state;
    ui::PairingOverlayState pairing;
    pairing.setClock([still] { return still; });
    auto snapshot = fixtureSnapshot(false);
    if (shot.phoneApp) {
      auto copy = std::make_shared<app::MacSnapshot>(*snapshot);
      copy->iPhoneAppURL = "https://tavrin.dev/app";
      snapshot = copy;
    }
    state.setSnapshot(snapshot);
    auto overlay = std::make_shared<const app::MacOverlay>(shot.overlay);
    state.setOverlay(overlay);
    pairing.setOverlay(overlay);
    const QByteArray qml =
        "Item { PairingViews { id: views; pairing: pairingFixture; windowState: fixture } "
        "WindowContent { anchors.fill: parent; windowState: fixture; screens: views.screens; dialogs: views.dialogs; "
        "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } }";
    render(QString::fromStdString(shot.name), 1200, 780, qml, &state, &pairing);
  }
  // Another account signed in on this Mac: the dialog over the layout.
  {
    ui::WindowState state;
    presentation::WindowFacts facts;
    facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, true};
    state.setFacts(facts);
    state.setSnapshot(fixtureSnapshot(false));
    const QByteArray qml =
        "WindowContent { windowState: fixture; dialogs: ({ accountSwitched: switched }); "
        "Component { id: switched; AccountSwitchedDialog { windowState: fixture } } "
        "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }";
    render(QStringLiteral("dialog-account-switched"), 1200, 780, qml, &state);
  }
  // The Plan & Billing page in each billing state, and every checkout sheet.
  {
    using billing::BillingModel;
    using Sheet = billing::MacCheckoutModel::Sheet;
    using billing::MacCheckoutRefusal;
    const billing::Date march4(std::chrono::seconds(1772625600));
    struct BillingShot {
      std::string name;
      ui::PlanBillingValues values;
      bool manageSheet = false;
    };
    const auto loaded = [](billing::BillingStatus status) {
      ui::PlanBillingValues v;
      v.load = BillingModel::Load::loaded(std::move(status));
      v.canUpgrade = true;
      return v;
    };
    std::vector<BillingShot> shots;
    shots.push_back({"plan-billing-loading", {}});
    ui::PlanBillingValues failed;
    failed.load = BillingModel::Load::failed();
    shots.push_back({"plan-billing-failed", failed});
    shots.push_back({"plan-billing-free", loaded(billingFixture(false, false))});
    shots.push_back({"plan-billing-paid", loaded(billingFixture(true, false))});
    shots.push_back({"plan-billing-payment-issue", loaded(billingFixture(true, true))});
    auto offline = loaded(billingFixture(true, false));
    offline.refreshFailed = true;
    offline.lastRefreshed = march4;
    shots.push_back({"plan-billing-offline", offline});
    auto manage = loaded(billingFixture(true, false));
    shots.push_back({"plan-billing-manage-subscription-sheet", manage, true});
    const std::pair<Sheet, const char*> sheets[] = {
        {Sheet::plans("lite"), "plans"},
        {Sheet::switchPlan(billingFixture(false, false).dodoOffers[1]), "switch-plan"},
        {Sheet::welcome("Lite"), "welcome"},
        {Sheet::of(Sheet::Kind::finishInBrowser), "finish-in-browser"},
        {Sheet::of(Sheet::Kind::confirming), "confirming"},
        {Sheet::of(Sheet::Kind::cancelled), "cancelled"},
        {Sheet::of(Sheet::Kind::failed), "failed"},
        {Sheet::of(Sheet::Kind::stillConfirming), "still-confirming"},
        {Sheet::refused(MacCheckoutRefusal::alreadyOnApple), "refused-already-on-apple"},
        {Sheet::refused(MacCheckoutRefusal::alreadySubscribed), "refused-already-subscribed"},
        {Sheet::refused(MacCheckoutRefusal::accountReview), "refused-account-review"},
        {Sheet::refused(MacCheckoutRefusal::purchasesUnavailable), "refused-purchases-unavailable"},
        {Sheet::refused(MacCheckoutRefusal::tooManyAttempts), "refused-too-many-attempts"},
        {Sheet::refused(MacCheckoutRefusal::unavailable), "refused-unavailable"},
        {Sheet::refused(MacCheckoutRefusal::signInAgain), "refused-sign-in-again"},
    };
    for (const auto& [sheet, name] : sheets) {
      auto values = loaded(billingFixture(false, false));
      values.sheet = sheet;
      shots.push_back({std::string("checkout-") + name, values});
    }
    for (auto& shot : shots) {
      ui::WindowState state;
      ui::PlanBillingState plan(nullptr);
      plan.locale = {"en_US", "UTC"};
      plan.actions.manageSheet = [&state](bool shown) { state.setManageSubscriptionSheet(shown); };
      // The sidebar row's chip or dot comes from the shot's own status, as
      // in the window.
      const auto* status = shot.values.load.status ? &*shot.values.load.status : nullptr;
      auto badge = presentation::BillingFacts::Badge::none;
      if (auto found = billing::sidebarBadge(status))
        badge = *found == billing::MacPlanBadge::upgrade ? presentation::BillingFacts::Badge::upgrade
                                                         : presentation::BillingFacts::Badge::paymentFailed;
      shot.values.facts = {true, true, presentation::BillingFacts::Load::loaded, "enforce", true, badge, true,
                           shot.values.sheet.has_value()};
      plan.setValues(shot.values);
      ui::PlanBillingState::setInstance(&plan);
      presentation::WindowFacts facts;
      facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
      facts.billing = shot.values.facts;
      facts.local.manageSubscriptionSheet = shot.manageSheet;
      state.setFacts(facts);
      state.setSnapshot(fixtureSnapshot(false));
      state.selectPage(QStringLiteral("Plan & Billing"));
      const QByteArray qml =
          "WindowContent { windowState: fixture; "
          "dialogs: ({ manageSubscription: manage, checkoutSheets: checkout }); "
          "Component { id: manage; MacManageSubscriptionSheet {} } Component { id: checkout; MacCheckoutSheets {} } "
          "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } }";
      // A plan sheet fades in over 0.55 s and its price block follows.
      settleMs = shot.values.sheet ? 1000 : 0;
      render(QString::fromStdString(shot.name), 1200, 780, qml, &state);
      settleMs = 0;
      ui::PlanBillingState::setInstance(nullptr);
    }
  }
  // The pair success animation at fixed instants, in motion and still.
  for (const char* at : {"0.5", "1.35", "2.2", "3.0"}) {
    ui::Theme::setProcessReduceMotion(false);
    const QByteArray qml = QByteArray("PairSuccessView { title: \"Ana’s phone is paired\"; subtitle: \"Connected\"; "
                                      "manualTime: ") + at + " }";
    render(QStringLiteral("pair-success-t%1").arg(QString::fromUtf8(at)), 1200, 780, qml, nullptr);
  }
  ui::Theme::setProcessReduceMotion(true);
  render(QStringLiteral("pair-success-still"), 1200, 780,
         "PairSuccessView { title: \"Ana’s phone is paired\"; subtitle: \"Paired\" }", nullptr);
  renderHomeShots(render);

  // The Settings and Account pages, the info card, the profile card with
  // its plan and menu, and both phone-app cards.
  struct AccountShot {
    const char* name;
    int height;
    const char* page;
    bool signedIn, email, photo, plan, phoneApp, updates, menu;
    presentation::AnywhereRow anywhere;
    // Run once the page has laid out, as the owner's click would.
    const char* afterLoad;
  };
  using Row = presentation::AnywhereRow;
  const char* openAccount = "fixture.accountPages.showAccount()";
  const AccountShot accountShots[] = {
      {"settings-all-sections", 1000, "Settings", true, true, false, false, true, true, false, Row::waitingForPhone, ""},
      {"settings-minimal", 780, "Settings", false, false, false, false, false, false, false, Row::unavailable, ""},
      {"settings-info-popover", 780, "Settings", true, true, false, false, false, false, false, Row::shown,
       "fixture.info.show(\"anywhereAccess\")"},
      {"account-page-full", 780, "Settings", true, true, true, false, false, false, false, Row::shown, openAccount},
      {"account-page-email-only", 780, "Settings", true, true, false, false, false, false, false, Row::shown, openAccount},
      {"sidebar-profile-card-plan", 780, "Home", true, true, true, true, true, false, false, Row::shown, ""},
      {"sidebar-account-menu", 780, "Home", true, true, false, true, false, false, true, Row::shown, ""},
  };
  QByteArray photo;
  {
    QImage picture(160, 160, QImage::Format_RGB888);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) picture.setPixelColor(x, y, QColor(40 + x / 2, 90 + y / 3, 160));
    QBuffer buffer(&photo);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
  }
  for (const auto& shot : accountShots) {
    ui::WindowState state;
    presentation::WindowFacts facts;
    facts.account = {true, presentation::AccountFacts::State::signedIn, true, false, false};
    facts.updates.configured = shot.updates;
    state.setFacts(facts);
    auto snapshot = fixtureSnapshot(false);
    if (shot.phoneApp) {
      auto copy = std::make_shared<app::MacSnapshot>(*snapshot);
      copy->iPhoneAppURL = "https://apps.apple.com/app/tavrin/id1234567890";
      snapshot = copy;
    }
    state.setSnapshot(snapshot);
    auto& views = *state.accountPages();
    if (shot.signedIn) {
      presentation::AccountEnvironmentView environment;
      environment.configured = true;
      const bool emailOnly = std::string_view(shot.name) == "account-page-email-only";
      environment.account = account::Account{
          "0F3E1C2A-1111-4222-8333-444455556666", shot.email ? std::optional<std::string>("ana@example.com") : std::nullopt,
          {emailOnly ? std::nullopt : std::optional<std::string>("Ana Lima"),
           emailOnly ? account::AuthProvider::email : account::AuthProvider::google, std::nullopt}};
      if (shot.photo) environment.avatar = protocol::Bytes(photo.begin(), photo.end());
      views.setEnvironment(environment);
    }
    if (shot.plan) views.setBilling(presentation::BillingView{true, "enforce", "pro", "Pro", true});
    views.setAnywhere(shot.anywhere);
    state.selectPage(QString::fromUtf8(shot.page));
    if (shot.menu) state.toggleAccountMenu();
    const QByteArray qml = QByteArray("WindowContent { windowState: fixture; Component.onCompleted: { cover.manualClock = "
                                      "true; cover.elapsed = 10 } Timer { interval: 30; running: true; onTriggered: { ") +
                           shot.afterLoad + " } } }";
    // With updates configured, the Software Update group shows a configured
    // updater at rest, as the window's does.
    ui::UpdateViewState updates;
    updates::MacUpdateState configured;
    configured.configured = true;
    configured.version = "1.4.0";
    configured.build = "140";
    configured.canCheck = true;
    updates.setState(configured);
    render(QString::fromUtf8(shot.name), 1200, shot.height, qml, &state, nullptr, nullptr, nullptr,
           shot.updates ? &updates : nullptr);
  }

  // The update views, each from a fixed updater state.
  {
    using State = updates::MacUpdateState;
    auto offer = [](bool web) {
      State s;
      s.configured = true;
      s.web = web;
      s.version = "1.4.0";
      s.build = "140";
      s.canCheck = true;
      s.lastResult = State::LastResult::updateAvailable;
      s.lastChecked = platform::WallClock::time_point(std::chrono::seconds(1741564800));
      s.available = State::Update{"1.5.0", "150", {"Pairing over the relay starts faster", "The sidebar shows updates"}};
      if (web) {
        s.downloadURL = "https://downloads.example/t.tar.xz";
        s.downloadSHA256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
      }
      return s;
    };
    auto with = [](State s, auto change) {
      change(s);
      return s;
    };
    const std::pair<const char*, State> cards[] = {
        {"update-card-available", offer(false)},
        {"update-card-downloading", with(offer(false), [](State& s) { s.phase = State::Phase::downloading(12'300'000, 45'600'000); })},
        {"update-card-installing", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::installing); })},
        {"update-card-waiting", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); })},
        {"update-card-failed", with(offer(false), [](State& s) { s.phase = State::Phase::failed(State::Failure::verify); })},
    };
    const QByteArray cardQml = "Rectangle { color: Theme.color.macWindowBackground\n"
                               "  MacSidebarUpdates { x: 16; y: 16; width: 220; views: updates } }";
    const QByteArray groupQml = "Rectangle { color: Theme.color.macWindowBackground\n"
                                "  MacSoftwareUpdateGroup { x: 24; y: 24; width: 560; content: updates.group } }";
    auto shot = [&](const char* name, const State& state, int w, int h, const QByteArray& qml) {
      ui::UpdateViewState updates;
      updates.setClock([] { return platform::WallClock::time_point(std::chrono::seconds(1741564860)); }, "UTC", "en_US");
      updates.setState(state);
      if (state.phase && state.phase->kind == State::Phase::Kind::waitingForTask) updates.act(QStringLiteral("relaunch"));
      render(QString::fromUtf8(name), w, h, qml, nullptr, nullptr, nullptr, nullptr, &updates);
    };
    for (const auto& [name, state] : cards) shot(name, state, 252, 150, cardQml);
    shot("update-settings-group-web", offer(true), 608, 280, groupQml);
    shot("update-settings-group-update-now", offer(false), 608, 220, groupQml);
    shot("update-settings-group-checking", with(offer(false), [](State& s) { s.available.reset(); s.checking = true; }), 608, 220, groupQml);
    shot("update-settings-group-up-to-date", with(offer(false), [](State& s) { s.available.reset(); s.lastResult = State::LastResult::upToDate; }), 608, 220, groupQml);
    shot("update-sheet-available", with(offer(false), [](State& s) { s.sheet = State::Sheet::available(*s.available); }), 640, 360,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacUpdateAvailableSheet { x: 40; y: 40; info: updates.sheet } }");
    shot("update-sheet-downloading", with(offer(false), [](State& s) { s.sheet = State::Sheet::downloading(*s.available, 12'300'000, 45'600'000); }), 540, 220,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacUpdateDownloadingSheet { x: 40; y: 40; info: updates.sheet } }");
    shot("update-relaunch-dialog", with(offer(false), [](State& s) { s.phase = State::Phase::of(State::Phase::Kind::waitingForTask); }), 500, 240,
         "Rectangle { color: Theme.color.macWindowBackground\n  MacRelaunchDialog { x: 40; y: 40; info: updates.relaunch } }");
  }

  // The signed-out screens: every step, each error state, the
  // set-new-password screen. Fixture text only; nothing typed by anyone.
  {
    using account::AuthFlow;
    using account::PasswordSignInFlow;
    using account::SetNewPasswordFlow;
    const platform::WallClock::time_point now{std::chrono::hours(400000)};
    struct SignInShot {
      std::string name;
      presentation::SignInFacts facts;
      const char* screen = "MacSignInScreen";
    };
    std::vector<SignInShot> shots;
    auto at = [](AuthFlow::Screen screen) {
      presentation::SignInFacts f;
      f.flow.screen = screen;
      f.flow.sentTo = "owner@example.com";
      f.flow.emailInput = "owner@example.com";
      return f;
    };
    auto welcome = at(AuthFlow::Screen::welcome);
    shots.push_back({"sign-in-methods", welcome});
    auto apple = welcome;
    apple.offersApple = true;
    shots.push_back({"sign-in-methods-apple", apple});
    auto inFlight = apple;
    inFlight.flow.providerInFlight = account::AuthProvider::google;
    shots.push_back({"sign-in-methods-google-signing-in", inFlight});
    auto offline = welcome;
    offline.flow.notice = AuthFlow::Notice::offline();
    offline.flow.isOnline = false;
    shots.push_back({"sign-in-notice-offline", offline});
    for (auto provider : account::allAuthProviders) {
      auto failed = welcome;
      failed.flow.notice = AuthFlow::Notice::failed(provider);
      shots.push_back({"sign-in-notice-failed-" + std::string(account::rawValue(provider)), failed});
      auto unavailable = welcome;
      unavailable.flow.notice = AuthFlow::Notice::unavailable(provider);
      shots.push_back({"sign-in-notice-unavailable-" + std::string(account::rawValue(provider)), unavailable});
    }
    auto email = at(AuthFlow::Screen::email);
    email.flow.sentTo.reset();
    shots.push_back({"sign-in-email", email});
    auto sending = email;
    sending.flow.isSendingEmail = true;
    shots.push_back({"sign-in-email-sending", sending});
    const std::pair<AuthFlow::InlineError, const char*> errors[] = {
        {AuthFlow::InlineError::wrongCode, "wrong-code"},
        {AuthFlow::InlineError::offline, "offline"},
        {AuthFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : errors) {
      if (error != AuthFlow::InlineError::wrongCode) {
        auto e = email;
        e.flow.emailError = error;
        shots.push_back({std::string("sign-in-email-") + name, e});
      }
    }
    auto code = at(AuthFlow::Screen::code);
    code.flow.resendAvailableAt = now + std::chrono::seconds(60);
    code.flow.code = "482";
    shots.push_back({"sign-in-code", code});
    for (const auto& [error, name] : errors) {
      auto e = code;
      e.flow.code = "482913";
      e.flow.codeError = error;
      e.flow.resendAvailableAt = now;
      shots.push_back({std::string("sign-in-code-") + name, e});
    }
    auto resending = code;
    resending.flow.isResending = true;
    shots.push_back({"sign-in-code-resending", resending});
    auto expired = at(AuthFlow::Screen::codeExpired);
    shots.push_back({"sign-in-code-expired", expired});
    auto expiredError = expired;
    expiredError.flow.codeError = AuthFlow::InlineError::offline;
    shots.push_back({"sign-in-code-expired-offline", expiredError});
    shots.push_back({"sign-in-completing-link", at(AuthFlow::Screen::completingLink)});

    auto password = at(AuthFlow::Screen::password);
    password.flow.passwordScreen = PasswordSignInFlow::Screen::signIn;
    password.password = PasswordSignInFlow::State{};
    password.password->email = "owner@example.com";
    shots.push_back({"sign-in-password", password});
    const std::pair<PasswordSignInFlow::InlineError, const char*> passwordErrors[] = {
        {PasswordSignInFlow::InlineError::incorrect, "incorrect"},
        {PasswordSignInFlow::InlineError::notConfirmed, "not-confirmed"},
        {PasswordSignInFlow::InlineError::rateLimited, "rate-limited"},
        {PasswordSignInFlow::InlineError::offline, "offline"},
        {PasswordSignInFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : passwordErrors) {
      auto e = password;
      e.password->password = "xxxxxxxxxx";  // drawn masked
      e.password->error = error;
      shots.push_back({std::string("sign-in-password-") + name, e});
    }
    auto signingIn = password;
    signingIn.password->password = "xxxxxxxxxx";
    signingIn.password->isSigningIn = true;
    signingIn.passwordOperation = true;
    shots.push_back({"sign-in-password-signing-in", signingIn});
    auto reset = password;
    reset.flow.passwordScreen = PasswordSignInFlow::Screen::resetPassword;
    reset.password->screen = PasswordSignInFlow::Screen::resetPassword;
    shots.push_back({"sign-in-password-reset", reset});
    for (const auto& [error, name] : passwordErrors) {
      if (error == PasswordSignInFlow::InlineError::incorrect || error == PasswordSignInFlow::InlineError::notConfirmed)
        continue;
      auto e = reset;
      e.password->resetError = error;
      shots.push_back({std::string("sign-in-password-reset-") + name, e});
    }
    auto sent = reset;
    sent.flow.passwordScreen = PasswordSignInFlow::Screen::resetSent;
    sent.password->screen = PasswordSignInFlow::Screen::resetSent;
    sent.password->resetSentTo = "owner@example.com";
    sent.password->resetAvailableAt = now + std::chrono::seconds(60);
    shots.push_back({"sign-in-password-reset-sent", sent});
    auto sentError = sent;
    sentError.password->resetError = PasswordSignInFlow::InlineError::offline;
    sentError.password->resetAvailableAt = now;
    shots.push_back({"sign-in-password-reset-sent-offline", sentError});

    presentation::SignInFacts newPassword;
    newPassword.newPassword = SetNewPasswordFlow::State{};
    shots.push_back({"set-new-password", newPassword, "MacSetNewPasswordScreen"});
    const std::pair<SetNewPasswordFlow::InlineError, const char*> newErrors[] = {
        {SetNewPasswordFlow::InlineError::weak, "weak"},
        {SetNewPasswordFlow::InlineError::sessionEnded, "session-ended"},
        {SetNewPasswordFlow::InlineError::offline, "offline"},
        {SetNewPasswordFlow::InlineError::failed, "failed"}};
    for (const auto& [error, name] : newErrors) {
      auto e = newPassword;
      e.newPassword->password = "xxxxxxxxxxxx";  // drawn masked
      e.newPassword->error = error;
      shots.push_back({std::string("set-new-password-") + name, e, "MacSetNewPasswordScreen"});
    }
    auto saving = newPassword;
    saving.newPassword->password = "xxxxxxxxxxxx";
    saving.newPassword->isSaving = true;
    saving.newPasswordSaving = true;
    shots.push_back({"set-new-password-saving", saving, "MacSetNewPasswordScreen"});

    for (const auto& shot : shots) {
      ui::SignInState state;
      state.setClock([now] { return now; });
      state.setFacts(shot.facts, 0);
      signInFixture = &state;
      render(QString::fromStdString(shot.name), 1200, 780,
             QByteArray(shot.screen) + " { signIn: signInFixture }", nullptr);
      signInFixture = nullptr;
    }
  }

  // The brand: the sea, the shiny button, the mascot's poses and moods, the
  // lockup at the widths its callers use, and the launch intro at key times.
  {
    auto brand = [&](const char* name, int w, int h, const QByteArray& body) {
      render(QString::fromUtf8(name), w, h, "Rectangle { color: Theme.color.brandNight\n" + body + "\n}", nullptr);
    };
    brand("brand-sea", 640, 400, "SeaBackground { anchors.fill: parent; zoom: 0.3; brightness: 0.9; still: true }");
    const std::pair<const char*, const char*> fades[] = {
        {"bottom", "edge: \"bottom\"; length: 200"},
        {"trailing", "edge: \"trailing\"; length: 200"},
        {"vignette", "edge: \"vignette\""},
    };
    for (const auto& [edge, props] : fades) {
      brand((std::string("brand-sea-fade-") + edge).c_str(), 640, 600,
            QByteArray("SeaBackground { anchors.fill: parent; zoom: 0.3; brightness: 0.9; still: true }\n"
                       "SeaFade { anchors.fill: parent; ") + props + " }");
    }
    for (const char* pressed : {"false", "true"}) {
      brand(std::string("brand-shiny-button-").append(pressed[0] == 't' ? "pressed" : "rest").c_str(), 300, 90,
            QByteArray("MacButton { x: 30; y: 20; title: \"Continue\"; fixedWidth: 240; style: \"primary\" }\n"
                       "ShinyPrimaryBackground { x: 30; y: 20; width: 240; height: 50; pressed: ") + pressed + " }\n" +
                "Text { x: 30; y: 20; width: 240; height: 50; text: \"Continue\"; color: \"white\";"
                " horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter }");
    }
    const std::pair<const char*, const char*> poses[] = {
        {"rest", "BrandVisuals.markRest()"},
        {"blink", "Object.assign(BrandVisuals.markRest(), {eyeScaleY: 0.08, eyeDY: 0.815})"},
        {"look-aside", "Object.assign(BrandVisuals.markRest(), {eyesDX: 1.2, eyesDY: 0.45})"},
        {"smile-half", "Object.assign(BrandVisuals.markRest(), {smileReveal: 0.5})"},
        {"tail-swing", "Object.assign(BrandVisuals.markRest(), {tailAngle: -0.209})"},
        {"tail-tucked", "Object.assign(BrandVisuals.markRest(), {tailAngle: -0.873, tailScale: 0.35})"},
        {"look-down", "BrandVisuals.moodPose(\"lookDown\", 100).mark"},
        {"intro-full-0", "BrandVisuals.introFrame(true, 0).pose"},
        {"intro-full-15", "BrandVisuals.introFrame(true, 15).pose"},
        {"intro-full-25", "BrandVisuals.introFrame(true, 25).pose"},
        {"intro-full-62", "BrandVisuals.introFrame(true, 62).pose"},
        {"intro-full-80", "BrandVisuals.introFrame(true, 80.30303).pose"},
    };
    for (const auto& [name, pose] : poses) {
      brand((std::string("brand-mascot-") + name).c_str(), 160, 160,
            QByteArray("B2Mark { x: 20; y: 20; size: 120; pose: ") + pose + " }");
    }
    const std::pair<const char*, const char*> lockups[] = {
        {"regular-266", "lockupWidth: 266.25"},
        {"regular-118", "lockupWidth: 118"},
        {"regular-132", "lockupWidth: 132"},
        {"compact-141", "lockupWidth: 141; compact: true"},
        {"mood-unlock-shake", "lockupWidth: 266.25; fixedPose: BrandVisuals.moodPose(\"unlock\", 28)"},
        {"mood-look-down", "lockupWidth: 266.25; fixedPose: BrandVisuals.moodPose(\"lookDown\", 100)"},
        {"welcome-20", "lockupWidth: 266.25; fixedPose: BrandVisuals.welcomePose(20)"},
        {"welcome-30", "lockupWidth: 266.25; fixedPose: BrandVisuals.welcomePose(30)"},
    };
    for (const auto& [name, props] : lockups) {
      brand((std::string("brand-lockup-") + name).c_str(), 310, 130, QByteArray("BrandLockup { x: 20; y: 16; ") + props + " }");
    }
  }

  // The notch HUD in its five states, over a stand-in desktop, and screens
  // with the red frame while a phone controls a task.
  {
    struct HUDShot {
      const char* name;
      presentation::HUDState state;
      bool takeOver;
    };
    const HUDShot shots[] = {
        {"hud-cooking", presentation::HUDState::cooking, false},
        {"hud-waiting", presentation::HUDState::waiting, false},
        {"hud-done", presentation::HUDState::done, false},
        {"hud-stopped", presentation::HUDState::stopped, false},
        {"hud-takeover", presentation::HUDState::cooking, true},
    };
    for (const auto& shot : shots) {
      presentation::HUDViewValues values;
      values.shown = presentation::HUDTimeline::Shown{};
      values.shown->state = shot.state;
      values.takeOver = shot.takeOver;
      const auto row = *presentation::hudRow(values);
      const auto color = QColor(row.wordColor.red, row.wordColor.green, row.wordColor.blue).name();
      const QByteArray qml = QStringLiteral(
                                 "Rectangle { color: \"#5b6b82\"\n"
                                 "  Rectangle { width: parent.width; height: 24; color: \"#2a2f38\" }\n"
                                 "  MacHUDPanel { anchors.horizontalCenter: parent.horizontalCenter; width: implicitWidth;"
                                 " height: implicitHeight; shownRow: true; text: \"%1\"; icon: \"%2\"; iconSize: %3;"
                                 " wordColor: \"%4\"; calm: %5; bodyWidth: %6; topSpacer: %7; hudState: \"%8\" } }")
                                 .arg(QString::fromStdString(row.text), QString::fromLatin1(ui::hudIconName(row.icon)))
                                 .arg(row.iconSize)
                                 .arg(color, row.calm ? QStringLiteral("true") : QStringLiteral("false"))
                                 .arg(row.bodyWidth)
                                 .arg(row.topSpacer)
                                 .arg(QString::fromUtf8(presentation::rawValue(row.state).data(),
                                                        qsizetype(presentation::rawValue(row.state).size())))
                                 .toUtf8();
      render(QString::fromUtf8(shot.name), 520, 140, qml, nullptr);
    }
    const auto& frame = presentation::edgeFrameStyle;
    const QString border = QStringLiteral("Rectangle { anchors.fill: parent; color: \"transparent\"; border.width: %1;"
                                          " border.color: Qt.rgba(%2 / 255, %3 / 255, %4 / 255, %5) }")
                               .arg(frame.lineWidth)
                               .arg(frame.red)
                               .arg(frame.green)
                               .arg(frame.blue)
                               .arg(frame.opacity);
    render(QStringLiteral("hud-control-frame"), 640, 400,
           (QStringLiteral("Rectangle { color: \"#5b6b82\"\n  ") + border + QStringLiteral(" }")).toUtf8(), nullptr);
    // Two screens side by side, of different sizes: a frame round each.
    render(QStringLiteral("hud-control-frames-two-screens"), 1152, 360,
           (QStringLiteral("Rectangle { color: \"#1b1e24\"\n"
                           "  Repeater { model: [[0, 0, 640, 360], [640, 30, 512, 300]]\n"
                           "    Rectangle { x: modelData[0]; y: modelData[1]; width: modelData[2];"
                           " height: modelData[3]; color: \"#5b6b82\"\n      ") +
            border + QStringLiteral(" } } }"))
               .toUtf8(),
           nullptr);
  }
  // The Review Pairing window's screens: set-up, its confirmation, open
  // with a paired review phone, closed.
  {
    using Event = review::ReviewPairingWindowState::Event;
    // 2027-03-04 15:42:00 UTC
    const review::Date now = review::Date(std::chrono::seconds(1'804'174'920));
    review::ReviewPairingWindowState open;
    open.accountTag = protocol::Bytes(16, 1);
    open.secret = protocol::Bytes(32, 2);
    open.openedAt = now - std::chrono::hours(2);
    open.expiresAt = open.openedAt + std::chrono::hours(7 * 24);
    open.pairings = 1;
    open.devices.push_back({protocol::Uuid::random(), now - std::chrono::minutes(30)});
    open.events = {{open.openedAt, Event::Kind::opened, std::nullopt, 7},
                   {now - std::chrono::minutes(40), Event::Kind::wrongCode, std::nullopt, std::nullopt},
                   {now - std::chrono::minutes(30), Event::Kind::paired, "6D9CF282", std::nullopt}};
    struct ReviewShot {
      const char* name;
      std::optional<review::ReviewPairingWindowState> state;
      std::optional<review::ReviewPairingEnd> end;
      bool confirming = false;
    };
    const ReviewShot shots[] = {
        {"review-pairing-setup", std::nullopt, std::nullopt},
        {"review-pairing-confirm-open", std::nullopt, std::nullopt, true},
        {"review-pairing-open", open, std::nullopt},
        {"review-pairing-closed", std::nullopt, review::ReviewPairingEnd{review::ReviewPairingEnd::Kind::closedByOwner, {}}},
    };
    for (const auto& shot : shots) {
      ui::ReviewPairingViewState review(nullptr, [now] { return now; });
      review.setLocale({"en_US", "UTC"});
      ui::ReviewPairingFacts facts;
      facts.state = shot.state;
      facts.lastEnd = shot.end;
      facts.eligible = true;
      facts.accountEmail = "reviewer@example.com";
      facts.link = "mactavrin://review-pair?v=1&mac=0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0&k=q83vEjRWeJCrze8SNFZ4kA";
      review.setFacts(facts);
      if (shot.confirming) review.pressOpenReviewPairing();
      QQuickView view;
      ui::prepareEngine(*view.engine());
      view.rootContext()->setContextProperty(QStringLiteral("reviewFixture"), &review);
      QQmlComponent component(view.engine());
      component.setData("import QtQuick\nimport MacTavrin.Ui\nReviewPairingView { review: reviewFixture }",
                        QUrl(QStringLiteral("gallery.qml")));
      auto* root = qobject_cast<QQuickItem*>(component.create(view.rootContext()));
      if (!root) {
        std::fprintf(stderr, "%s: %s\n", shot.name, qPrintable(component.errorString()));
        ++failures;
        continue;
      }
      view.setContent(QUrl(), &component, root);
      view.resize(int(root->implicitWidth()), int(root->implicitHeight()));
      const QString path = folder.filePath(QString::fromUtf8(shot.name) + QStringLiteral(".png"));
      if (!save(view, path)) {
        std::fprintf(stderr, "%s: no picture\n", shot.name);
        ++failures;
      } else {
        std::printf("%s\n", qPrintable(path));
      }
    }
  }
  // The floating activity card of a working task and of a phone in control.
  render(QStringLiteral("activity-panel-working"), 420, 300,
         "Rectangle { color: \"#5b6b82\"\n"
         "  MacActivityPanel { title: \"Tavrin is working\"; subtitle: \"Requested from Ada\u2019s phone\";"
         " stopTitle: \"Stop\"; showsProgress: true; phaseWord: \"Cooking\"; step: \"Opening the Downloads folder\";"
         " quotedLines: [\"Tidy the downloads\"] } }",
         nullptr);
  render(QStringLiteral("activity-panel-controlled"), 420, 260,
         "Rectangle { color: \"#5b6b82\"\n"
         "  MacActivityPanel { iconName: \"iphone\"; iconColor: Qt.rgba(1, 107 / 255, 99 / 255, 1);"
         " title: \"Ada\u2019s phone is controlling this Mac\"; subtitle: \"Take Over \u00b7 Tavrin is paused\";"
         " detail: \"Pointer and keyboard input is coming from the phone.\" } }",
         nullptr);
  return failures == 0 ? 0 : 1;
}
