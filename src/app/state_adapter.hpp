#pragma once
// The one value the window's pages read, and the object that recomputes it
// on the host thread from the live objects, publishes it as an immutable
// value and pushes the status report that phones get.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/launch_at_login.hpp"
#include "app/mac_task_readiness.hpp"
#include "app/object_will_change.hpp"
#include "app/permissions_model.hpp"
#include "app/system_probes.hpp"
#include "pairing/pairing_failure.hpp"
#include "platform/clock.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"
#include "video/video_links.hpp"

namespace app {

// How the window shows Anywhere Access. Payloads belong to their case only.
struct MacAnywhereDisplay {
  enum class Kind { off, turningOn, unavailable, waitingForIPhone, on, reconnecting, offline };
  Kind kind = Kind::unavailable;
  bool turnedOff = false;  // off: the owner turned it off
  std::string device;      // turningOn: the phone being linked
  static MacAnywhereDisplay off(bool turnedOff) { return {Kind::off, turnedOff, {}}; }
  static MacAnywhereDisplay turningOn(std::string device) { return {Kind::turningOn, false, std::move(device)}; }
  static MacAnywhereDisplay of(Kind kind) { return {kind, false, {}}; }
  bool operator==(const MacAnywhereDisplay&) const = default;
};

// What the adapter reads of the Anywhere service.
struct AnywhereFacts {
  enum class Status { unavailable, off, connecting, online, retrying, unlinked };
  enum class Preference { on, off, unset, unreadable };
  enum class State { turnedOff, linked, notLinked };
  Status status = Status::unavailable;
  Preference preference = Preference::unset;
  std::optional<std::string> linkingDevice;  // a phone is being linked
  State state = State::notLinked;
  std::optional<std::string> lastError;
};

// The display for the facts. A linked Mac whose relay connection drops
// shows as on for its first 2 seconds: `reconnectingSince` carries when the
// drop was first seen from one rebuild to the next, and `recheck` asks for
// one more rebuild once the 2 seconds may have passed.
struct AnywhereDerivation {
  MacAnywhereDisplay display;
  std::optional<platform::WallClock::time_point> reconnectingSince;
  bool recheck = false;
};
AnywhereDerivation deriveAnywhere(const AnywhereFacts& facts, bool networkUp,
                                  std::optional<platform::WallClock::time_point> reconnectingSince,
                                  platform::WallClock::time_point now);

// What the Anywhere Access switch does when set to `on`.
enum class AnywhereSwitchAction { none, turnOn, turnOffNow, askTurnOff };
AnywhereSwitchAction anywhereSwitchAction(MacAnywhereDisplay::Kind shown, bool on, bool busy, bool hasSession);

struct MacSnapshot {
  struct Peer {
    protocol::Uuid id;
    std::string name;
    bool away = false;  // came through the relay
    video::VideoPresence video = video::VideoPresence::none;
    bool operator==(const Peer&) const = default;
  };
  struct PairedIPhone {
    protocol::Uuid id;
    std::string name;
    platform::WallClock::time_point pairedAt{};
    std::optional<platform::WallClock::time_point> lastSeen;
    bool reconnecting = false;
    bool operator==(const PairedIPhone&) const = default;
  };
  struct Connection {
    protocol::Uuid id;
    std::string name;
    bool connected = false;  // false while connecting, true while the card lingers
    bool operator==(const Connection&) const = default;
  };
  struct JustPaired {
    protocol::Uuid id;
    std::string name;
    bool connected = false;
    bool operator==(const JustPaired&) const = default;
  };

  std::string macName = "This Mac";
  bool networkUp = true;
  bool advertising = true;
  std::vector<Peer> peers;
  std::vector<PairedIPhone> paired;
  std::optional<Connection> connection;
  std::optional<JustPaired> justPaired;
  bool screenRecording = true;
  bool screenRecordingNeedsReopen = false;
  bool accessibility = true;
  // The desktop's word beside each row, where it grants in its own way.
  std::optional<std::string> screenRecordingNote;
  std::optional<std::string> accessibilityNote;
  LaunchAtLoginModel::State login = LaunchAtLoginModel::State::off;
  bool onBattery = false;
  bool screenLocked = false;
  MacAnywhereDisplay anywhere;
  bool anywhereBusy = false;
  std::optional<std::string> anywhereError;
  MacTaskReadiness readiness = MacTaskReadiness::ready;
  bool taskRunning = false;
  // The companion phone app's link, decided once per process; none: no cards.
  std::optional<std::string> iPhoneAppURL;
  // The name and picture the owner's phone chose: the sidebar's identity
  // when the account gives none.
  struct Account {
    std::string name;
    std::optional<protocol::Bytes> photo;
    bool operator==(const Account&) const = default;
  };
  std::optional<Account> account;

  static MacSnapshot initial(std::string macName);
  // Peers without the one the card shows as still connecting.
  std::vector<Peer> otherPeers() const;
  int missingPermissionCount() const { return int(!screenRecording) + int(!accessibility); }
  bool operator==(const MacSnapshot&) const = default;
};

// The window's one modal screen or dialog, chosen with every rebuild.
struct MacOverlay {
  enum class Kind { pairingRequest, pairingCode, pairingOutcome, turnOffAnywhere, forgetIPhone };
  enum class Outcome { paired, failed, lockedOut };
  // Why an attempt failed, as the pairing coordinator tells it.
  using Failure = pairing::PairingFailure;
  Kind kind = Kind::pairingRequest;
  std::string deviceName;  // pairingRequest, turnOffAnywhere, forgetIPhone
  std::optional<std::string> code;  // pairingCode, in its display form
  std::optional<platform::ContinuousClock::time_point> expiresAt;
  std::optional<std::string> qr;  // the pairing link; none shows no QR code
  Outcome outcome = Outcome::paired;  // pairingOutcome
  Failure failure = Failure::notFinished;  // only for a failed outcome
  std::optional<std::string> iPhone;  // the phone connected last, for the outcome
  // While a lock-out runs, "Try again" waits for its end.
  std::optional<platform::ContinuousClock::time_point> retryAt;
  protocol::Uuid id{};  // forgetIPhone
  std::optional<std::string> error;  // forgetIPhone, after a failed attempt
  bool operator==(const MacOverlay&) const = default;
};

// Six characters as three, a space and three; anything else unchanged.
std::optional<std::string> pairingDisplayCode(const std::optional<std::string>& code);

// What the adapter reads of the session and pairing, which live in
// libraries above this one, and where it hands the status report. Host
// thread only.
class StateSources {
 public:
  struct ConnectedPhone {
    protocol::Uuid id;
    std::string name;
    bool relayed = false;
    video::VideoPresence video = video::VideoPresence::none;
  };
  struct PairedPhone {
    protocol::Uuid id;
    std::string name;
    platform::WallClock::time_point pairedAt{};
  };
  struct ConnectedPhoneTime {
    std::string name;
    platform::WallClock::time_point connectedAt{};
  };
  struct Pairing {
    std::optional<std::string> askingDevice;  // a phone's request waits for the owner
    bool showingCode = false;
    std::optional<std::string> code;
    std::optional<platform::ContinuousClock::time_point> expiresAt;
    std::optional<MacOverlay::Outcome> outcome;
    MacOverlay::Failure failure = MacOverlay::Failure::notFinished;
    std::optional<platform::ContinuousClock::time_point> lockoutEndsAt;
    // The link a phone scans for the active code; none when the identity or
    // the code does not make one.
    std::optional<std::string> qr;
  };

  virtual ~StateSources() = default;
  virtual std::string macName() const = 0;  // empty when the system gives none
  virtual bool isAdvertising() const = 0;
  virtual std::vector<ConnectedPhone> connectedPhones() const = 0;
  // Each phone the session waits for, with the start of its reconnect window.
  virtual std::map<protocol::Uuid, platform::WallClock::time_point> reconnectingSince() const = 0;
  virtual std::optional<protocol::Uuid> connectingPhone() const = 0;
  // The trusted phones the owner may see, in the store's order.
  virtual std::vector<PairedPhone> pairedPhones() const = 0;
  virtual Pairing pairing() const = 0;
  // Connected phones with the time each connected, in the session's order.
  virtual std::vector<ConnectedPhoneTime> connectedTimes() const = 0;
  virtual bool displaysAsleep() const = 0;
  // Sent on by the session only when it differs from the last one.
  virtual void publishStatus(const protocol::MacStatusPayload& payload) = 0;
  virtual void forgetPhone(const protocol::Uuid& id) = 0;

  // The owner's answers to pairing. Without a session they do nothing.
  virtual bool hasSession() const { return true; }
  virtual void acceptPairingRequest() {}
  virtual void declinePairingRequest() {}
  // Ends the code the request centre shows, with the coordinator's code.
  virtual void dismissPairingRequest() {}
  virtual void ensurePairingCode() {}
  // Drops the coordinator's code, expiry, failed attempts and lock-out.
  virtual void clearPairingCode() {}
  virtual void clearPairingOutcome() {}
  // Forgets the phone and tells it; the error's description when it failed.
  virtual std::optional<std::string> forgetPhoneAndNotify(const protocol::Uuid& id) {
    forgetPhone(id);
    return std::nullopt;
  }

  // The Anywhere service; none: Anywhere Access is unavailable.
  virtual std::optional<AnywhereFacts> anywhere() const { return std::nullopt; }
  // Saves the owner's preference as on and goes online when registered.
  virtual void turnOnAnywhere() {}
  // Turns it off, stores the preference and ends any linking; `done` runs
  // on the host thread once finished.
  virtual void turnOffAnywhere(std::function<void()> done) { done(); }
  // Anywhere's part of the phones' status report; none without a backend.
  virtual std::optional<protocol::MacAnywhereReport> anywhereReport() const { return std::nullopt; }
  virtual MacTaskReadiness readiness() const { return MacTaskReadiness::ready; }
  // The agent's and the account's side of the readiness; none before an
  // agent supervisor is bound. The adapter adds the machine's facts.
  virtual std::optional<MacTaskReadinessInputs> readinessInputs() const { return std::nullopt; }
  virtual bool taskRunning() const { return false; }
  // The profile updated last among those the phones of `ids` sent; none
  // without one.
  virtual std::optional<MacSnapshot::Account> ownerProfile(const std::set<protocol::Uuid>& ids) const {
    (void)ids;
    return std::nullopt;
  }
};

// Whether the computer can be woken over the network, as the wake probe last
// found; host thread only.
class WakeCapabilitySource {
 public:
  virtual ~WakeCapabilitySource() = default;
  virtual protocol::MacStatusPayload::Wake wake() const = 0;
  // Checks again; a call while a check runs is dropped.
  virtual void probe() = 0;
};

class StateAdapter {
 public:
  static constexpr auto connectingCardLimit = std::chrono::seconds(120);
  static constexpr auto connectedCardTime = std::chrono::milliseconds(1600);
  static constexpr auto connectedCardRebuild = std::chrono::milliseconds(1700);
  static constexpr auto reconnectingShownAfter = std::chrono::seconds(2);
  static constexpr auto reconnectingRebuild = std::chrono::milliseconds(2100);

  struct Dependencies {
    platform::Executor host;
    platform::Timers& timers;
    StateSources& sources;
    PermissionsViewModel& permissions;
    LaunchAtLoginModel& launchAtLogin;
    SystemStateWatch& system;
    // The main display's monitor is powered down; unset: never.
    std::function<bool()> mainDisplayAsleep;
    // The owner's lock-screen sign-in setting; unset: the stored one.
    std::function<bool()> lockScreenSignInEnabled;
    // Where the launch-at-login default is recorded; unset: never applied.
    platform::UserDefaults* defaults = nullptr;
    // Copied into every snapshot.
    std::optional<std::string> iPhoneAppURL;
    // Makes the one wake probe, which calls `changed` on the host thread
    // after each new finding; unset: the phones hear "unknown".
    std::function<std::unique_ptr<WakeCapabilitySource>(std::function<void()> changed)> makeWakeProbe;
  };

  // The permissions are refreshed (without the probe) this often.
  static constexpr auto permissionsInterval = std::chrono::seconds(5);

  // Host thread. Subscribes to the permissions and the system state,
  // refreshes the permissions every 5 s and rebuilds once.
  explicit StateAdapter(Dependencies dependencies);
  ~StateAdapter();
  StateAdapter(const StateAdapter&) = delete;
  StateAdapter& operator=(const StateAdapter&) = delete;

  // Any thread: the value published last; never null. While nothing
  // follows the values (onSnapshot unset) rebuilds leave it behind: the
  // phones' status and the overlay stay current, and currentSnapshot()
  // catches the snapshot up.
  std::shared_ptr<const MacSnapshot> snapshot() const { return snapshot_.load(); }
  // Host thread: the snapshot as of now, rebuilt first when it is behind.
  std::shared_ptr<const MacSnapshot> currentSnapshot();
  // Runs on the host thread after each new value; a window hops to its own
  // thread before it reads the value. Whoever sets it calls
  // currentSnapshot() next, for the values it missed.
  std::function<void(std::shared_ptr<const MacSnapshot>)> onSnapshot;
  // Any thread: the overlay published last; null for none.
  std::shared_ptr<const MacOverlay> overlay() const { return overlay_.load(); }
  std::function<void(std::shared_ptr<const MacOverlay>)> onOverlay;

  // Host thread: recomputes now (the snapshot only while onSnapshot is set).
  void rebuild();
  // Host thread: for sources that announce before they change.
  void scheduleRebuild();

  // The owner's actions; any thread, carried out on the host thread.
  void dismissJustPaired();

  // Pairing and the confirmations; any thread, carried out on the host thread.
  void acceptPairing();
  void declinePairing();
  void refreshPairingCode();
  void cancelPairingCode();
  void closeOutcome(bool tryAgain);
  void dismissOverlay();
  void askTurnOffAnywhere();
  // The turn-off dialog's confirmation: the dialog closes, the switch waits
  // while Anywhere Access goes off.
  void turnOffAnywhere();
  void askForgetPhone(const protocol::Uuid& id, const std::string& name);
  void forgetPhone(const protocol::Uuid& id, const std::string& name);
  // The application became active: permissions with the probe, the login item.
  void appBecameActive();
  // The network path monitor's report; any thread.
  void pathChanged(bool satisfied);
  // The Anywhere Access switch set to `on`; any thread.
  void setAnywhere(bool on);
  // The Home and Phones pages' pair action; any thread.
  void startLocalPairing();
  // The permission rows' "Allow"; any thread.
  void requestScreenRecording();
  void requestAccessibility();
  // The setup checklist came into view; any thread.
  void applyLaunchAtLoginDefault();

 private:
  void rebuild(bool withSnapshot);
  // Host thread: the switch waits while the session manager turns Anywhere
  // Access off.
  void switchOffAnywhere();
  void onHost(std::function<void()> action);
  // What an owner's action needs before its step may run.
  enum class Needs { nothing, session };
  // `step` on the host thread, then a rebuild; an action that needs the
  // session does nothing before there is one.
  void act(Needs needs, std::function<void()> step);
  void rebuildAfter(std::chrono::milliseconds delay);
  static boost::asio::awaitable<void> periodicCheck(std::weak_ptr<bool> alive, StateAdapter* adapter,
                                                    platform::Timers& timers);
  static protocol::MacStatusPayload::Login loginReport(LaunchAtLoginModel::State state);
  std::optional<MacOverlay> chooseOverlay(const StateSources::Pairing& pairing) const;

  Dependencies deps_;
  std::atomic<std::shared_ptr<const MacSnapshot>> snapshot_;
  std::atomic<std::shared_ptr<const MacOverlay>> overlay_;
  std::vector<ScopedToken> watchers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  struct TimedRebuild {
    platform::ContinuousClock::time_point at;
    platform::TaskHandle task;
  };
  std::vector<TimedRebuild> timed_;
  // A rebuild is posted and has not run yet: the changes announced meanwhile
  // are all in place by the time it runs, so it serves for them too.
  std::atomic<bool> rebuildPosted_ = false;

  std::unique_ptr<WakeCapabilitySource> wakeProbe_;
  bool networkUp_ = true;
  std::optional<protocol::Uuid> cardPeer_;
  std::optional<platform::WallClock::time_point> cardConnectedUntil_;
  std::optional<protocol::Uuid> justPairedID_;
  std::optional<MacOverlay> transient_;
  bool localPairing_ = false;
  bool outcomeWasPaired_ = false;
  std::map<protocol::Uuid, platform::WallClock::time_point> lastSeen_;
  std::set<protocol::Uuid> knownPeers_;
  bool anywhereBusy_ = false;
  std::optional<platform::WallClock::time_point> anywhereReconnectingSince_;
  // What the switch shows, kept by every rebuild.
  MacAnywhereDisplay::Kind anywhereShown_ = MacAnywhereDisplay{}.kind;
  // Rebuilds skipped the snapshot since it was last made.
  bool snapshotBehind_ = false;
};

}  // namespace app
