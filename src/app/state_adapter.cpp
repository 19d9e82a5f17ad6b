#include "app/state_adapter.hpp"

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "app/availability_keeper.hpp"
#include "app/mac_status_report.hpp"

namespace app {

namespace asio = boost::asio;

MacSnapshot MacSnapshot::initial(std::string name) {
  MacSnapshot snapshot;
  if (!name.empty()) snapshot.macName = std::move(name);
  return snapshot;
}

std::vector<MacSnapshot::Peer> MacSnapshot::otherPeers() const {
  if (!connection || connection->connected) return peers;
  std::vector<Peer> others;
  for (const auto& peer : peers)
    if (peer.id != connection->id) others.push_back(peer);
  return others;
}

AnywhereDerivation deriveAnywhere(const AnywhereFacts& f, bool networkUp,
                                  std::optional<platform::WallClock::time_point> reconnectingSince,
                                  platform::WallClock::time_point now) {
  using Kind = MacAnywhereDisplay::Kind;
  using Status = AnywhereFacts::Status;
  AnywhereDerivation d;
  if (f.status == Status::unavailable) {
    d.display = MacAnywhereDisplay::of(Kind::unavailable);
  } else if (f.preference == AnywhereFacts::Preference::off) {
    d.display = MacAnywhereDisplay::off(true);
  } else if (f.linkingDevice) {
    d.display = MacAnywhereDisplay::turningOn(*f.linkingDevice);
  } else if (f.state == AnywhereFacts::State::linked) {
    if (!networkUp) {
      d.display = MacAnywhereDisplay::of(Kind::offline);
    } else if (f.status == Status::online) {
      d.display = MacAnywhereDisplay::of(Kind::on);
    } else if (f.status == Status::connecting || f.status == Status::retrying) {
      // Brief drops of the relay connection are not worth a pill.
      d.reconnectingSince = reconnectingSince.value_or(now);
      if (now - *d.reconnectingSince >= StateAdapter::reconnectingShownAfter) {
        d.display = MacAnywhereDisplay::of(Kind::reconnecting);
      } else {
        d.display = MacAnywhereDisplay::of(Kind::on);
        d.recheck = true;
      }
    } else {
      d.display = MacAnywhereDisplay::off(false);
    }
  } else if (f.preference == AnywhereFacts::Preference::on) {
    d.display = MacAnywhereDisplay::of(Kind::waitingForIPhone);
  } else {
    d.display = MacAnywhereDisplay::off(false);
  }
  return d;
}

AnywhereSwitchAction anywhereSwitchAction(MacAnywhereDisplay::Kind shown, bool on, bool busy, bool hasSession) {
  using Kind = MacAnywhereDisplay::Kind;
  if (!hasSession || busy) return AnywhereSwitchAction::none;
  switch (shown) {
    case Kind::off: return on ? AnywhereSwitchAction::turnOn : AnywhereSwitchAction::none;
    case Kind::waitingForIPhone: return on ? AnywhereSwitchAction::none : AnywhereSwitchAction::turnOffNow;
    case Kind::turningOn:
    case Kind::on:
    case Kind::reconnecting:
    case Kind::offline: return on ? AnywhereSwitchAction::none : AnywhereSwitchAction::askTurnOff;
    case Kind::unavailable: break;
  }
  return AnywhereSwitchAction::none;
}

StateAdapter::StateAdapter(Dependencies dependencies) : deps_(dependencies) {
  snapshot_.store(std::make_shared<const MacSnapshot>(MacSnapshot::initial(deps_.sources.macName())));
  // Both announce before they change; the rebuild runs once they have.
  watchers_.push_back(deps_.permissions.objectWillChange.subscribe([this] { scheduleRebuild(); }));
  watchers_.push_back(deps_.system.objectWillChange.subscribe([this] { scheduleRebuild(); }));
  // Never due, so no timed rebuild counts it as one that serves for it.
  timed_.push_back({platform::ContinuousClock::time_point::max(),
                    platform::spawnTask(deps_.host, periodicCheck(alive_, this, deps_.timers))});
  if (deps_.makeWakeProbe) wakeProbe_ = deps_.makeWakeProbe([this] { scheduleRebuild(); });
  rebuild(true);
}

StateAdapter::~StateAdapter() {
  wakeProbe_.reset();
  *alive_ = false;
  for (auto& timed : timed_) timed.task.cancel();
}

void StateAdapter::scheduleRebuild() {
  if (rebuildPosted_.exchange(true)) return;
  asio::post(deps_.host, [this, alive = std::weak_ptr<bool>(alive_)] {
    auto live = alive.lock();
    if (!live || !*live) return;
    rebuildPosted_ = false;
    rebuild();
  });
}

void StateAdapter::onHost(std::function<void()> action) {
  asio::dispatch(deps_.host, [alive = std::weak_ptr<bool>(alive_), action = std::move(action)] {
    if (auto live = alive.lock(); live && *live) action();
  });
}

namespace {

asio::awaitable<void> rebuildLater(std::weak_ptr<bool> alive, StateAdapter* adapter, platform::Timers& timers,
                                   std::chrono::milliseconds delay) {
  auto sleep = timers.sleepFor(delay);
  auto result = co_await std::move(sleep);
  if (result != platform::SleepResult::elapsed) co_return;
  if (auto live = alive.lock(); live && *live) adapter->rebuild();
}

}  // namespace

// Every rebuild that finds a phone still to be shown reconnecting asks for
// another; rebuilds come in bursts (each connection brings several), and
// without coalescing each would start a chain of its own that rebuilds every
// couple of seconds for as long as the phone stays away. A rebuild already
// due at most this much before the one asked for serves for it: each delay
// has a larger margin over the moment it waits for.
constexpr auto timedRebuildCoalescing = std::chrono::milliseconds(50);
static_assert(StateAdapter::reconnectingRebuild - StateAdapter::reconnectingShownAfter > timedRebuildCoalescing);
static_assert(StateAdapter::connectedCardRebuild - StateAdapter::connectedCardTime > timedRebuildCoalescing);

boost::asio::awaitable<void> StateAdapter::periodicCheck(std::weak_ptr<bool> alive, StateAdapter* adapter,
                                                         platform::Timers& timers) {
  for (;;) {
    auto sleep = timers.sleepFor(permissionsInterval);
    auto result = co_await std::move(sleep);
    if (result != platform::SleepResult::elapsed) co_return;
    auto live = alive.lock();
    if (!live || !*live) co_return;
    if (adapter->deps_.permissions.queryAgent) adapter->deps_.permissions.queryAgent();
    adapter->deps_.permissions.refresh(false);
    adapter->rebuild();
  }
}

void StateAdapter::rebuildAfter(std::chrono::milliseconds delay) {
  std::erase_if(timed_, [](const TimedRebuild& timed) { return timed.task.isFinished(); });
  const auto at = deps_.timers.clock().continuousNow() + delay;
  for (const auto& timed : timed_)
    if (timed.at <= at && at - timed.at <= timedRebuildCoalescing) return;
  timed_.push_back({at, platform::spawnTask(deps_.host, rebuildLater(alive_, this, deps_.timers, delay))});
}

void StateAdapter::act(Needs needs, std::function<void()> step) {
  onHost([this, needs, step = std::move(step)] {
    if (needs == Needs::session && !deps_.sources.hasSession()) return;
    step();
    rebuild();
  });
}

void StateAdapter::dismissJustPaired() {
  act(Needs::nothing, [this] { justPairedID_.reset(); });
}

void StateAdapter::acceptPairing() {
  act(Needs::session, [this] { deps_.sources.acceptPairingRequest(); });
}

void StateAdapter::declinePairing() {
  act(Needs::session, [this] { deps_.sources.declinePairingRequest(); });
}

void StateAdapter::refreshPairingCode() {
  act(Needs::session, [this] { deps_.sources.ensurePairingCode(); });
}

void StateAdapter::cancelPairingCode() {
  act(Needs::session, [this] {
    localPairing_ = false;
    // The request centre's dismissal also clears the coordinator's code.
    if (deps_.sources.pairing().showingCode)
      deps_.sources.dismissPairingRequest();
    else
      deps_.sources.clearPairingCode();
  });
}

void StateAdapter::closeOutcome(bool tryAgain) {
  act(Needs::session, [this, tryAgain] {
    deps_.sources.clearPairingOutcome();
    if (deps_.sources.pairing().showingCode) deps_.sources.dismissPairingRequest();
    localPairing_ = tryAgain;
    if (tryAgain) deps_.sources.ensurePairingCode();
  });
}

void StateAdapter::dismissOverlay() {
  act(Needs::nothing, [this] { transient_.reset(); });
}

void StateAdapter::askTurnOffAnywhere() {
  act(Needs::nothing, [this] {
    const auto records = deps_.sources.pairedPhones();
    const StateSources::PairedPhone* newest = nullptr;
    for (const auto& record : records)
      if (!newest || record.pairedAt > newest->pairedAt) newest = &record;
    MacOverlay overlay;
    overlay.kind = MacOverlay::Kind::turnOffAnywhere;
    overlay.deviceName = newest ? newest->name : "Your phone";
    transient_ = std::move(overlay);
  });
}

void StateAdapter::turnOffAnywhere() {
  onHost([this] {
    if (!deps_.sources.hasSession()) return;
    transient_.reset();
    switchOffAnywhere();
  });
}

void StateAdapter::switchOffAnywhere() {
  anywhereBusy_ = true;
  rebuild();
  deps_.sources.turnOffAnywhere([this, alive = std::weak_ptr<bool>(alive_)] {
    auto live = alive.lock();
    if (!live || !*live) return;
    anywhereBusy_ = false;
    rebuild();
  });
}

void StateAdapter::askForgetPhone(const protocol::Uuid& id, const std::string& name) {
  act(Needs::nothing, [this, id, name] {
    MacOverlay overlay;
    overlay.kind = MacOverlay::Kind::forgetIPhone;
    overlay.id = id;
    overlay.deviceName = name;
    transient_ = std::move(overlay);
  });
}

void StateAdapter::forgetPhone(const protocol::Uuid& id, const std::string& name) {
  act(Needs::nothing, [this, id, name] {
    auto keepAsking = [&](std::string error) {
      MacOverlay overlay;
      overlay.kind = MacOverlay::Kind::forgetIPhone;
      overlay.id = id;
      overlay.deviceName = name;
      overlay.error = std::move(error);
      transient_ = std::move(overlay);
    };
    if (!deps_.sources.hasSession()) {
      keepAsking("Tavrin isn\u2019t ready yet. Try again in a moment.");
    } else if (auto error = deps_.sources.forgetPhoneAndNotify(id)) {
      keepAsking("The pairing couldn\u2019t be removed: " + *error);
    } else {
      transient_.reset();
    }
  });
}

void StateAdapter::appBecameActive() {
  act(Needs::nothing, [this] {
    if (deps_.permissions.queryAgent) deps_.permissions.queryAgent();
    deps_.permissions.refresh(true);
    deps_.launchAtLogin.refresh();
    if (wakeProbe_) wakeProbe_->probe();
  });
}

void StateAdapter::pathChanged(bool satisfied) {
  // Posted, not dispatched: the monitor reports on its own strand.
  asio::post(deps_.host, [this, satisfied, alive = std::weak_ptr<bool>(alive_)] {
    auto live = alive.lock();
    if (!live || !*live) return;
    networkUp_ = satisfied;
    if (wakeProbe_) wakeProbe_->probe();
    rebuild();
  });
}

void StateAdapter::setAnywhere(bool on) {
  onHost([this, on] {
    switch (anywhereSwitchAction(anywhereShown_, on, anywhereBusy_, deps_.sources.hasSession())) {
      case AnywhereSwitchAction::none: return;
      case AnywhereSwitchAction::turnOn:
        deps_.sources.turnOnAnywhere();
        rebuild();
        return;
      case AnywhereSwitchAction::turnOffNow:
        switchOffAnywhere();
        return;
      case AnywhereSwitchAction::askTurnOff: break;
    }
    // Already on the host thread: the request runs next, then rebuilds.
    askTurnOffAnywhere();
  });
}

void StateAdapter::startLocalPairing() {
  act(Needs::session, [this] {
    localPairing_ = true;
    deps_.sources.ensurePairingCode();
  });
}

void StateAdapter::requestScreenRecording() {
  onHost([this] { deps_.permissions.requestScreenRecording(); });
}

void StateAdapter::requestAccessibility() {
  onHost([this] {
    deps_.permissions.requestAccessibility();
    deps_.permissions.openPrivacySettings("Privacy_Accessibility");
  });
}

void StateAdapter::applyLaunchAtLoginDefault() {
  onHost([this] {
    if (deps_.defaults) deps_.launchAtLogin.applyDefaultOnce(*deps_.defaults);
  });
}

protocol::MacStatusPayload::Login StateAdapter::loginReport(LaunchAtLoginModel::State state) {
  using Login = protocol::MacStatusPayload::Login;
  switch (state) {
    case LaunchAtLoginModel::State::on:
      return Login::on;
    case LaunchAtLoginModel::State::off:
    case LaunchAtLoginModel::State::failed:
      return Login::off;
    case LaunchAtLoginModel::State::needsApproval:
      return Login::needsApproval;
    case LaunchAtLoginModel::State::changing:
      break;
  }
  return Login::unknown;
}

namespace {

// The owner's permissions and the machine's state: where the window's
// snapshot shows each (none: it doesn't) and where the phones' status report
// carries it.
struct SharedFact {
  bool MacSnapshot::*shown;
  bool MacStatusReport::*reported;
  bool (*read)(const PermissionsViewModel&, const SystemStateWatch&);
};
using Permissions = const PermissionsViewModel&;
using System = const SystemStateWatch&;
constexpr SharedFact sharedFacts[] = {
    {&MacSnapshot::screenRecording, &MacStatusReport::screenRecording,
     [](Permissions p, System) { return p.screenRecordingGranted(); }},
    {&MacSnapshot::screenRecordingNeedsReopen, &MacStatusReport::screenRecordingNeedsReopen,
     [](Permissions p, System) { return p.screenRecordingNeedsReopen(); }},
    {&MacSnapshot::accessibility, &MacStatusReport::accessibility,
     [](Permissions p, System) { return p.accessibilityGranted(); }},
    {&MacSnapshot::screenLocked, &MacStatusReport::screenLocked, [](Permissions, System s) { return s.screenLocked(); }},
    {&MacSnapshot::onBattery, &MacStatusReport::onBattery, [](Permissions, System s) { return s.onBattery(); }},
    {nullptr, &MacStatusReport::goingToSleep, [](Permissions, System s) { return s.goingToSleep(); }},
    {nullptr, &MacStatusReport::lidClosed, [](Permissions, System s) { return s.lidClosed(); }},
};

}  // namespace

void StateAdapter::rebuild() { rebuild(static_cast<bool>(onSnapshot)); }

std::shared_ptr<const MacSnapshot> StateAdapter::currentSnapshot() {
  if (snapshotBehind_) rebuild(true);
  return snapshot_.load();
}

void StateAdapter::rebuild(bool withSnapshot) {
  auto& sources = deps_.sources;
  const auto phones = sources.connectedPhones();
  const auto now = deps_.timers.clock().wallNow();

  // What a later snapshot shows depends on what happened between rebuilds
  // (when a phone was last seen, the connection card, the newest pairing,
  // a relay drop's start): that is followed at every rebuild, whether or not
  // anything reads the snapshot. The rest is read from the sources only for
  // a snapshot someone follows, or asks for (currentSnapshot()).

  // Last seen: a phone connected at the previous rebuild and gone now.
  std::set<protocol::Uuid> present;
  for (const auto& phone : phones) present.insert(phone.id);
  for (const auto& id : knownPeers_)
    if (!present.contains(id)) lastSeen_[id] = now;
  knownPeers_.swap(present);
  const auto& connected = knownPeers_;

  // The paired phones, read at most once a rebuild and only when needed.
  std::optional<std::vector<StateSources::PairedPhone>> pairedRead;
  auto records = [&]() -> const std::vector<StateSources::PairedPhone>& {
    if (!pairedRead) pairedRead = sources.pairedPhones();
    return *pairedRead;
  };

  // Connection card.
  std::optional<MacSnapshot::Connection> connection;
  bool cardLingers = false;
  if (auto connecting = sources.connectingPhone()) {
    const auto& list = records();
    auto record = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == *connecting; });
    if (record != list.end() && now - record->pairedAt < connectingCardLimit) {
      cardPeer_ = *connecting;
      cardConnectedUntil_.reset();
      connection = MacSnapshot::Connection{*connecting, record->name, false};
    }
  } else if (cardPeer_ && connected.contains(*cardPeer_)) {
    if (!cardConnectedUntil_) {
      cardConnectedUntil_ = now + connectedCardTime;
      cardLingers = true;
    }
    if (now >= *cardConnectedUntil_) {
      cardPeer_.reset();
      cardConnectedUntil_.reset();
    } else {
      connection = MacSnapshot::Connection{*cardPeer_, {}, true};
    }
  } else {
    cardPeer_.reset();
  }

  // Just paired: the newest record when the outcome turns to paired.
  const auto pairing = sources.pairing();
  if (pairing.outcome == MacOverlay::Outcome::paired) {
    if (!outcomeWasPaired_) {
      const auto& list = records();
      auto newest = list.end();
      for (auto it = list.begin(); it != list.end(); ++it)
        if (newest == list.end() || it->pairedAt > newest->pairedAt) newest = it;
      justPairedID_ = newest == list.end() ? std::nullopt : std::optional(newest->id);
      outcomeWasPaired_ = true;
    }
  } else {
    outcomeWasPaired_ = false;
  }

  const auto anywhere = sources.anywhere();
  std::optional<AnywhereDerivation> derived;
  if (anywhere) {
    derived = deriveAnywhere(*anywhere, networkUp_, anywhereReconnectingSince_, now);
    anywhereReconnectingSince_ = derived->reconnectingSince;
    anywhereShown_ = derived->display.kind;
  } else {
    anywhereReconnectingSince_.reset();
    anywhereShown_ = MacAnywhereDisplay{}.kind;
  }

  const bool screenLocked = deps_.system.screenLocked();
  const bool advertising = sources.isAdvertising();
  auto readiness = sources.readinessInputs();
  if (readiness) {
    readiness->permissionsAllowed =
        deps_.permissions.screenRecordingGranted() && deps_.permissions.accessibilityGranted();
    readiness->screenLocked = screenLocked;
    readiness->listening = advertising;
    readiness->iPhoneConnected = !phones.empty();
    readiness->anywhereOnline = anywhere && anywhere->status == AnywhereFacts::Status::online;
  }

  if (withSnapshot) {
    MacSnapshot next = MacSnapshot::initial(sources.macName());
    next.networkUp = networkUp_;
    next.advertising = advertising;
    for (const auto& fact : sharedFacts)
      if (fact.shown) next.*fact.shown = fact.read(deps_.permissions, deps_.system);
    next.screenRecordingNote = deps_.permissions.screenRecordingNote();
    next.accessibilityNote = deps_.permissions.accessibilityNote();

    for (const auto& phone : phones) next.peers.push_back({phone.id, phone.name, phone.relayed, phone.video});

    // A rebuild that catches the snapshot up asks for the timed rebuilds of
    // what began while it was behind for when they fall due, as the
    // rebuilds it missed had asked for them.
    const bool catchingUp = snapshotBehind_;
    auto rebuildAt = [&](platform::WallClock::time_point due, std::chrono::milliseconds margin) {
      const auto left = std::max(due - now, platform::WallClock::duration::zero());
      rebuildAfter(std::chrono::ceil<std::chrono::milliseconds>(left) + margin);
    };

    const auto& list = records();
    const auto reconnecting = sources.reconnectingSince();
    std::size_t shownReconnecting = 0;
    for (const auto& record : list) {
      MacSnapshot::PairedIPhone row{record.id, record.name, record.pairedAt, std::nullopt, false};
      if (auto seen = lastSeen_.find(record.id); seen != lastSeen_.end()) row.lastSeen = seen->second;
      if (auto since = reconnecting.find(record.id); since != reconnecting.end())
        row.reconnecting = now - since->second >= reconnectingShownAfter;
      if (row.reconnecting) ++shownReconnecting;
      next.paired.push_back(std::move(row));
    }
    {
      std::set<protocol::Uuid> ids;
      for (const auto& row : next.paired) ids.insert(row.id);
      next.account = sources.ownerProfile(ids);
    }
    // Any phone, listed or not, that is not shown as reconnecting yet.
    if (shownReconnecting < reconnecting.size()) {
      if (catchingUp) {
        std::optional<platform::WallClock::time_point> due;
        for (const auto& [id, since] : reconnecting)
          if (now - since < reconnectingShownAfter && (!due || since + reconnectingShownAfter < *due))
            due = since + reconnectingShownAfter;
        rebuildAt(due.value_or(now), reconnectingRebuild - reconnectingShownAfter);
      } else {
        rebuildAfter(reconnectingRebuild);
      }
    }

    if (connection && connection->connected) {
      connection->name = "Phone";
      for (const auto& record : list)
        if (record.id == connection->id) {
          connection->name = record.name;
          break;
        }
    }
    // The card's end is rebuilt for when the linger began; one that began
    // while nothing followed the snapshot is rebuilt for from now.
    if (cardLingers) {
      rebuildAfter(connectedCardRebuild);
    } else if (catchingUp && cardConnectedUntil_ && *cardConnectedUntil_ > now) {
      rebuildAt(*cardConnectedUntil_, connectedCardRebuild - connectedCardTime);
    }
    next.connection = std::move(connection);
    if (justPairedID_) {
      auto record = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == *justPairedID_; });
      if (record != list.end())
        next.justPaired = MacSnapshot::JustPaired{record->id, record->name, connected.contains(record->id)};
    }

    next.login = deps_.launchAtLogin.state();
    next.iPhoneAppURL = deps_.iPhoneAppURL;
    if (derived) {
      next.anywhere = derived->display;
      if (derived->recheck) {
        if (catchingUp && derived->reconnectingSince)
          rebuildAt(*derived->reconnectingSince + reconnectingShownAfter, reconnectingRebuild - reconnectingShownAfter);
        else
          rebuildAfter(reconnectingRebuild);
      }
      next.anywhereError = anywhere->lastError;
    }
    next.anywhereBusy = anywhereBusy_;
    next.readiness = readiness ? evaluateReadiness(*readiness) : sources.readiness();
    next.taskRunning = sources.taskRunning();

    snapshotBehind_ = false;
    if (next != *snapshot_.load()) {
      auto published = std::make_shared<const MacSnapshot>(std::move(next));
      snapshot_.store(published);
      if (onSnapshot) onSnapshot(published);
    }
  } else {
    // The card, reconnecting rows and relay drop are timed for the window
    // only: a snapshot made later works them out from the time it is made.
    snapshotBehind_ = true;
  }

  MacStatusReport report;
  report.readiness = readiness;
  for (const auto& fact : sharedFacts) report.*fact.reported = fact.read(deps_.permissions, deps_.system);
  report.displaysSleepNotified = sources.displaysAsleep();
  report.openAtLogin = loginReport(deps_.launchAtLogin.state());
  report.mainDisplayAsleep = deps_.mainDisplayAsleep && deps_.mainDisplayAsleep();
  const bool signInEnabled =
      deps_.lockScreenSignInEnabled ? deps_.lockScreenSignInEnabled() : app::lockScreenSignInEnabled();
  report.lockScreenSignIn =
      signInEnabled && deps_.system.sessionOnConsole() && deps_.permissions.accessibilityGranted();
  report.anywhere = sources.anywhereReport();
  report.wake = wakeProbe_ ? wakeProbe_->wake() : protocol::MacStatusPayload::Wake::unknown;
  sources.publishStatus(makeMacStatusPayload(report));

  auto overlay = chooseOverlay(pairing);
  const auto shown = overlay_.load();
  if (overlay ? !shown || *shown != *overlay : shown != nullptr) {
    auto published = overlay ? std::make_shared<const MacOverlay>(std::move(*overlay)) : nullptr;
    overlay_.store(published);
    if (onOverlay) onOverlay(published);
  }
}

std::optional<std::string> pairingDisplayCode(const std::optional<std::string>& code) {
  if (!code || code->size() != 6) return code;
  return code->substr(0, 3) + " " + code->substr(3);
}

std::optional<MacOverlay> StateAdapter::chooseOverlay(const StateSources::Pairing& pairing) const {
  // A confirmation the owner asked for hides every pairing screen.
  if (transient_) return transient_;
  if (pairing.askingDevice) {
    MacOverlay overlay;
    overlay.kind = MacOverlay::Kind::pairingRequest;
    overlay.deviceName = *pairing.askingDevice;
    return overlay;
  }
  if (!pairing.outcome) {
    if (!pairing.showingCode && !localPairing_) return std::nullopt;
    MacOverlay overlay;
    overlay.kind = MacOverlay::Kind::pairingCode;
    overlay.code = pairingDisplayCode(pairing.code);
    overlay.expiresAt = pairing.expiresAt;
    overlay.qr = pairing.qr;
    return overlay;
  }
  MacOverlay overlay;
  overlay.kind = MacOverlay::Kind::pairingOutcome;
  overlay.outcome = *pairing.outcome;
  if (overlay.outcome == MacOverlay::Outcome::failed) overlay.failure = pairing.failure;
  overlay.retryAt = pairing.lockoutEndsAt;
  // The phone that connected last; the first of equal ones.
  std::optional<StateSources::ConnectedPhoneTime> latest;
  for (auto& phone : deps_.sources.connectedTimes())
    if (!latest || phone.connectedAt > latest->connectedAt) latest = phone;
  if (latest) overlay.iPhone = latest->name;
  return overlay;
}

}  // namespace app
