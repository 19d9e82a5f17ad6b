#pragma once
// One desktop-portal session: remote control (keyboard and pointer) with a
// screen cast of the monitors where the portal offers both, the screen cast
// alone where it offers no remote desktop or turns it down. It asks only
// for what the portal's properties offer (the cursor beside the picture
// where it can be, drawn into it otherwise). Where the portal keeps grants,
// its restore token, kept in the Keychain, lets later starts ask nothing.
//
// Opening blocks on the owner's answer, so it runs away from the host
// thread (PortalSessionOpener). Later calls may come from any thread (input
// from the host thread, PipeWire connections from capture's): one
// connection serves them in turn.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/linux/wayland/portal_offer.hpp"
#include "security/keychain/keychain_store.hpp"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;
typedef struct sd_bus_slot sd_bus_slot;

namespace platform::wayland {

enum class PortalError {
  busUnavailable,  // no session bus
  portalMissing,   // nobody serves the portal, or it cannot show a monitor
  refused,         // the owner said no
  failed,          // the portal ended the request without a grant
  noStreams,       // a grant without any monitor
  timedOut,        // no answer in time
  malformedAnswer, // an answer of the wrong shape
  closed,          // the session is over
};
const char* describe(PortalError error);

// One monitor the portal streams: its PipeWire node and its place in the
// desktop's logical layout.
struct PortalStream {
  std::uint32_t nodeId = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint32_t sourceType = 0;
  bool operator==(const PortalStream&) const = default;
};

// What Start answered.
struct PortalGrant {
  std::uint32_t devices = 0;
  std::vector<PortalStream> streams;
  std::optional<std::string> restoreToken;
  bool operator==(const PortalGrant&) const = default;
};

// Reads Start's results (a{sv}, the reader positioned before the array).
std::expected<PortalGrant, PortalError> readStartResults(sd_bus_message* message);
// Reads the session's object path from CreateSession's results, the same way.
std::expected<std::string, PortalError> readSessionHandle(sd_bus_message* message);

// Where the restore token lives between runs.
class RestoreTokenStore {
 public:
  virtual ~RestoreTokenStore() = default;
  virtual std::optional<std::string> load() = 0;
  virtual void save(const std::string& token) = 0;
  virtual void forget() = 0;
};

// A token held in memory, for an open away from the Keychain's thread: what
// the open left behind is kept afterwards.
class MemoryRestoreTokenStore final : public RestoreTokenStore {
 public:
  explicit MemoryRestoreTokenStore(std::optional<std::string> token) : token_(std::move(token)) {}
  std::optional<std::string> load() override { return token_; }
  void save(const std::string& token) override {
    token_ = token;
    changed_ = true;
  }
  void forget() override {
    token_.reset();
    changed_ = true;
  }
  bool changed() const { return changed_; }
  // Saves or forgets in `store` what the open changed.
  void applyTo(RestoreTokenStore& store) const;

 private:
  std::optional<std::string> token_;
  bool changed_ = false;
};

class KeychainRestoreTokenStore final : public RestoreTokenStore {
 public:
  static constexpr const char* service = "com.mactavrin.desktopportal";
  static constexpr const char* account = "remote-desktop-restore-token";
  explicit KeychainRestoreTokenStore(security::KeychainStore store) : store_(std::move(store)) {}
  std::optional<std::string> load() override;
  void save(const std::string& token) override;
  void forget() override;

 private:
  security::KeychainStore store_;
};

class PortalSession {
 public:
  struct Options {
    // None: the user's session bus.
    std::optional<std::string> busAddress;
    // How long the owner has to answer the desktop's dialog.
    std::chrono::milliseconds answerWait{std::chrono::minutes(2)};
    // Stops waiting for an answer (the host is quitting).
    std::stop_token stop;
  };

  // Creates, selects and starts the session; a restore token from `tokens`
  // is offered, and the one the portal hands back replaces it. A refusal
  // or an unknown portal leaves no token behind that would fail again.
  static std::expected<std::unique_ptr<PortalSession>, PortalError> open(RestoreTokenStore& tokens,
                                                                          const Options& options);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const PortalGrant& grant() const { return grant_; }
  // What the portal offered and what was asked of it; a remote-desktop
  // plan the portal turned down leaves the screen-only one here.
  const PortalOffer& offer() const { return offer_; }
  const PortalPlan& plan() const { return plan_; }
  // Whether the session is over: the portal ended it (the owner revoked
  // it), its bus name lost its owner, or it stopped answering.
  bool closed();

  // A connection to the session's PipeWire remote; the caller owns the fd.
  std::expected<int, PortalError> openPipeWireRemote();

  // Input; positions are in the stream's logical pixels, buttons and keys
  // are evdev codes.
  std::expected<void, PortalError> pointerMotionAbsolute(std::uint32_t stream, double x, double y);
  std::expected<void, PortalError> pointerMotion(double dx, double dy);
  std::expected<void, PortalError> pointerButton(std::int32_t button, bool pressed);
  std::expected<void, PortalError> pointerAxisDiscrete(std::uint32_t axis, std::int32_t steps);
  std::expected<void, PortalError> keyboardKeycode(std::int32_t keycode, bool pressed);
  std::expected<void, PortalError> keyboardKeysym(std::int32_t keysym, bool pressed);

 private:
  PortalSession(sd_bus* bus, std::string sessionPath);
  // Selects and starts the session CreateSession made, as `plan` says.
  std::expected<void, PortalError> establish(RestoreTokenStore& tokens, const Options& options);
  // Watches the session's Closed signal and the portal's bus name.
  void watchEnd();
  std::expected<void, PortalError> notify(const char* method, const char* signature, ...);
  // Whether the portal closed the session (the owner revoked it).
  bool closedLocked();

  // sd-bus connections are not safe to share between threads.
  std::mutex busLock_;  // bus_, closed_
  sd_bus* bus_ = nullptr;
  std::string sessionPath_;
  PortalOffer offer_;
  PortalPlan plan_;
  PortalGrant grant_;
  bool closed_ = false;
  sd_bus_slot* closedSlot_ = nullptr;
  sd_bus_slot* ownerSlot_ = nullptr;
};

}  // namespace platform::wayland
