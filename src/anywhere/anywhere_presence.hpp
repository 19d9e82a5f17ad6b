#pragma once
// The presence connection at the relay: while Anywhere Access is on and
// this computer is registered, one WebSocket stays open at the relay so the
// relay can offer the sessions phones open from afar. A presence credential
// from the backend is reused or fetched, the relay's handshake runs under a
// time limit, pings watch the connection, the credential is refreshed while
// connected, and every failure reconnects after a jittered back-off.
//
// Everything runs on one strand. Time is read and waited for only through
// the injected timers, so tests run the whole state machine on virtual time.
// The Anywhere key is only ever read here: a key made afresh under an
// existing registration would be one the backend never saw, and every
// request would be refused for good.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "anywhere/control_plane.hpp"
#include "anywhere/mac_registration.hpp"
#include "anywhere/relay_client.hpp"
#include "anywhere/relay_frame_link.hpp"
#include "anywhere/relay_socket.hpp"
#include "platform/executor.hpp"
#include "platform/timers.hpp"
#include "security/crypto.hpp"

namespace anywhere {

class AnywherePresence : public std::enable_shared_from_this<AnywherePresence> {
 public:
  using Key = security::crypto::Ed25519PrivateKey;
  using Presence = AnywhereControlPlane::Presence;
  using Seconds = std::chrono::duration<double>;
  using WallTime = std::chrono::system_clock::time_point;

  // The key's read: none when the item is absent, an error text when the
  // keychain could not be read.
  using KeyRead = std::expected<std::optional<Key>, std::string>;

  struct Dependencies {
    std::function<boost::asio::awaitable<std::expected<Presence, AnywhereControlPlane::Error>>(protocol::Uuid, Key)>
        presenceToken;
    std::function<KeyRead()> key;
    RelaySocketFactory factory;
    std::shared_ptr<platform::Timers> timers;
    // Forgets the registration and its key.
    std::function<void()> retire;
    double refreshInterval = 300;
    double maxBackoff = 60;
    double presenceLifetime = 600;
    double refreshMargin = 20;
    double pingInterval = 10;
    double pongTimeout = 5;
    double tokenReuseMinimum = 90;
    double presenceHandshakeLimit = 15;
    double acceptHandshakeLimit = 10;
    // Relayed links still connecting or waiting to authenticate beyond
    // which an offer is not dialled: a relay could otherwise make this
    // computer open sockets and sign accepts without end.
    std::size_t maxWaitingLinks = 4;
  };

  struct State {
    enum class Kind { online, retrying, off, connecting, unlinked };
    Kind kind = Kind::off;
    WallTime since{};       // online
    double after = 0;       // retrying
    std::string reason;     // retrying: "reconnect"
    bool operator==(const State&) const = default;
    static State online(WallTime since) { return {Kind::online, since, 0, {}}; }
    static State retrying(double after) { return {Kind::retrying, {}, after, "reconnect"}; }
    static State of(Kind kind) { return {kind, {}, 0, {}}; }
  };

  struct CachedCredential {
    Presence presence;
    protocol::Uuid mac;
    WallTime expiry;
  };

  AnywherePresence(platform::Executor executor, Dependencies deps,
                   std::function<void(std::shared_ptr<RelayFrameLink>)> onLink, std::function<void(State)> onState);
  ~AnywherePresence();

  // From any thread; each runs on the presence's strand. A presence online
  // or connecting for the same registration and key is kept as it is.
  void start(AnywhereMacRegistration registration);
  void stop();
  void networkBack(bool flag);

  // The reconnect delay after `attempt` failed attempts in a row.
  static double backoff(std::int64_t attempt, double cap);
  // A factor drawn uniformly from [0.8, 1.2].
  static double jitter();
  // The validity end of a credential requested at `requestedAt`.
  static WallTime presenceExpiry(const Presence& presence, WallTime requestedAt, double lifetime);

  // For tests, read on the strand.
  const State& state() const { return state_; }
  const std::optional<CachedCredential>& cachedCredential() const { return token_; }

 private:
  enum class Outcome { established, failed, notFound, keyGone };
  struct Connection;

  bool keeps(const AnywhereMacRegistration& registration) const;
  void startHere(AnywhereMacRegistration registration);
  void stopHere();
  void setState(State state);
  boost::asio::awaitable<void> run(std::int64_t generation);
  boost::asio::awaitable<Outcome> connectOnce(AnywhereMacRegistration registration, std::int64_t generation);
  boost::asio::awaitable<bool> confirmNotFound(AnywhereMacRegistration registration);
  boost::asio::awaitable<void> readConnection(std::shared_ptr<Connection> connection, std::int64_t generation);
  boost::asio::awaitable<void> pingWatch(std::shared_ptr<Connection> connection);
  boost::asio::awaitable<void> refresh(std::shared_ptr<Connection> connection);
  enum class PingAnswer { answered, failed, timedOut };
  // A time-out drops the socket with `silence` as the reason.
  boost::asio::awaitable<PingAnswer> answersPing(std::shared_ptr<RelaySocket> socket, double within,
                                                 std::string silence);
  void dropSocket(const std::shared_ptr<RelaySocket>& socket, const std::string& reason);
  std::optional<CachedCredential> cachedPresence(const protocol::Uuid& mac) const;
  RelayFrameLink::Connect dialAccept(std::string relayURL, RelayClient::Incoming offer, std::string audience, Key key);
  WallTime now() const;
  boost::asio::awaitable<void> sleep(double seconds);

  platform::Strand strand_;
  Dependencies deps_;
  std::function<void(std::shared_ptr<RelayFrameLink>)> onLink_;
  std::function<void(State)> onState_;

  std::optional<AnywhereMacRegistration> registration_;
  platform::TaskHandle loop_;
  State state_;
  std::int64_t generation_ = 0;
  std::shared_ptr<RelaySocket> socket_;
  std::optional<CachedCredential> token_;
  std::optional<WallTime> lostAt_;
  std::int64_t sessionTicks_ = 0;
  // The public half of the key the current loop signs with, once read.
  std::optional<protocol::Bytes> signingKey_;
  std::shared_ptr<std::atomic<std::size_t>> waitingLinks_ = std::make_shared<std::atomic<std::size_t>>(0);
};

// The label of a failed credential request in the refresh log lines.
std::string presenceFailureLabel(const AnywhereControlPlane::Error& error);

}  // namespace anywhere
