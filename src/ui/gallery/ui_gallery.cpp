// Renders every kit component and window state into PNG files of one
// folder, from a fixture snapshot, with a fixed clock and reduce motion on,
// so a reviewer can look at them.
//
//   ui-gallery <folder>
#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/state_adapter.hpp"
#include "presentation/activity_presenter.hpp"
#include "presentation/hud_view.hpp"
#include "ui/engine.hpp"
#include "ui/file_question_state.hpp"
#include "ui/home_state.hpp"
#include "ui/theme.hpp"
#include "ui/pairing_overlay_state.hpp"
#include "ui/update_view_state.hpp"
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
    {"window-overlay-layer", 1200, 780, "Home", false, false, false, false, -1, true},
};

bool save(QQuickView& view, const QString& path) {
  view.show();
  // A few frames, so images and effects have settled.
  for (int i = 0; i < 10; ++i) {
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
    render(QStringLiteral("lane-scale-%1").arg(QString::fromUtf8(scale)), 900, 600, qml, nullptr);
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

static const char* hudIconName(presentation::HUDLeadingIcon icon) {
  using I = presentation::HUDLeadingIcon;
  switch (icon) {
    case I::phone: return "phone";
    case I::done: return "done";
    case I::stopped: return "stopped";
    case I::failed: return "failed";
    default: return "orb";
  }
}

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
    if (!save(view, path)) {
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
    state.setSnapshot(fixtureSnapshot(shot.missingPermissions));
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
    render(QString::fromUtf8(shot.name), shot.width, shot.height, qml, &state);
  }
  {
    // The file dialog a phone's request opens, over the Home page; it opens
    // once the view is on screen, as in the window.
    ui::WindowState state;
    state.setSnapshot(fixtureSnapshot(false));
    ui::FileQuestionState question;
    QTimer::singleShot(0, &question, [&question] { question.ask([](std::optional<std::filesystem::path>) {}); });
    render(QStringLiteral("window-send-file-dialog"), 1200, 780,
           "Item { WindowContent { anchors.fill: parent; windowState: "
           "fixture; Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } "
           "SendFileDialog { question: fileQuestionFixture } }",
           &state, nullptr, nullptr, &question);
    question.decline();
  }
  // The pairing screens and confirmations in the window, on a still clock.
  const platform::ContinuousClock::time_point still{std::chrono::hours(1)};
  using Kind = app::MacOverlay::Kind;
  using Outcome = app::MacOverlay::Outcome;
  using Failure = app::MacOverlay::Failure;
  struct PairingShot {
    std::string name;
    app::MacOverlay overlay;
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
    state.setSnapshot(fixtureSnapshot(false));
    auto overlay = std::make_shared<const app::MacOverlay>(shot.overlay);
    state.setOverlay(overlay);
    pairing.setOverlay(overlay);
    const QByteArray qml =
        "Item { PairingViews { id: views; pairing: pairingFixture; windowState: fixture } "
        "WindowContent { anchors.fill: parent; windowState: fixture; screens: views.screens; dialogs: views.dialogs; "
        "Component.onCompleted: { cover.manualClock = true; cover.elapsed = 10 } } }";
    render(QString::fromStdString(shot.name), 1200, 780, qml, &state, &pairing);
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
    render(QString::fromUtf8(shot.name), 1200, shot.height, qml, &state);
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
                               "  MacSidebarUpdates { x: 16; y: 16; width: 220; card: updates.card } }";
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
  // The notch HUD in its five states, over a stand-in desktop, and a screen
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
                                 " wordColor: \"%4\"; calm: %5; bodyWidth: %6; topSpacer: %7 } }")
                                 .arg(QString::fromStdString(row.text), QString::fromLatin1(hudIconName(row.icon)))
                                 .arg(row.iconSize)
                                 .arg(color, row.calm ? QStringLiteral("true") : QStringLiteral("false"))
                                 .arg(row.bodyWidth)
                                 .arg(row.topSpacer)
                                 .toUtf8();
      render(QString::fromUtf8(shot.name), 520, 140, qml, nullptr);
    }
    const auto& frame = presentation::edgeFrameStyle;
    render(QStringLiteral("hud-control-frame"), 640, 400,
           QStringLiteral("Rectangle { color: \"#5b6b82\"\n"
                          "  Rectangle { anchors.fill: parent; color: \"transparent\"; border.width: %1;"
                          " border.color: Qt.rgba(%2 / 255, %3 / 255, %4 / 255, %5) } }")
               .arg(frame.lineWidth)
               .arg(frame.red)
               .arg(frame.green)
               .arg(frame.blue)
               .arg(frame.opacity)
               .toUtf8(),
           nullptr);
  }
  return failures == 0 ? 0 : 1;
}
