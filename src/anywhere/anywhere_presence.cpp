/*
 * Keeps this Mac reachable through the relay. One loop, run, calls connectOnce for each attempt
 * and sleeps a growing back-off in between. While a connection is up, readConnection waits for
 * relay messages and two side tasks renew the credential and check for pongs; they can end the
 * connection by closing the socket, which makes the pending read fail and returns control to the
 * loop. Offers within the limit become frame links for onLink_, and each link dials its own
 * socket. The state belongs to the strand, and a generation number tells a replaced loop to leave.
 */
#include "anywhere/anywhere_presence.hpp"

#include <boost/asio/dispatch.hpp>
#include <cmath>
#include <mutex>
#include <random>

#include "platform/log.hpp"

namespace anywhere {

namespace asio = boost::asio;
using Failure = AnywhereControlPlane::Failure;
using State = AnywherePresence::State;

namespace {

const platform::Logger& log() { return platform::Logger::anywhere(); }

AnywherePresence::WallTime after(AnywherePresence::WallTime t, double seconds) {
  return t + std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(AnywherePresence::WallTime from, AnywherePresence::WallTime to) {
  return std::chrono::duration<double>(to - from).count();
}

// Zero, negative and NaN seconds all become no wait. The negated test is needed for NaN, which a
// check for seconds <= 0 would let through to the cast.
std::chrono::nanoseconds toDuration(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
}

// Also false when the error holds something other than a Failure.
bool isFailure(const AnywhereControlPlane::Error& error, Failure::Kind kind) {
  auto* failure = std::get_if<Failure>(&error);
  return failure && failure->kind == kind;
}

// The socket a handshake opened; closed at once when the handshake was
// given up on before or after it opened.
struct SocketHolder {
  std::mutex lock;
  std::shared_ptr<RelaySocket> socket;
  bool abandoned = false;
  // Stores under the lock but closes outside it, as abandon does, so a close that comes back into
  // the holder cannot deadlock on the mutex.
  void set(std::shared_ptr<RelaySocket> opened) {
    std::unique_lock guard(lock);
    socket = opened;
    if (abandoned) {
      guard.unlock();
      opened->close();
    }
  }
  std::shared_ptr<RelaySocket> get() {
    std::lock_guard guard(lock);
    return socket;
  }
  void abandon() {
    std::shared_ptr<RelaySocket> opened;
    {
      std::lock_guard guard(lock);
      abandoned = true;
      opened = socket;
    }
    if (opened) opened->close();
  }
};

struct TimeLimit {
  bool passed = false;
};

// The handshake's result, or none when the limit passed first; the time-out
// closes the socket, which ends a handshake still waiting on it.
template <typename T>
asio::awaitable<std::optional<T>> withTimeLimit(std::shared_ptr<platform::Timers> timers, double seconds,
                                                asio::awaitable<T> work, std::shared_ptr<SocketHolder> holder) {
  // Shared with the timer task, so the flag stays valid whichever of the two ends last.
  auto limit = std::make_shared<TimeLimit>();
  auto timer = platform::spawnTask(
      co_await asio::this_coro::executor,
      [](std::shared_ptr<platform::Timers> timers, double seconds, std::shared_ptr<SocketHolder> holder,
         std::shared_ptr<TimeLimit> limit) -> asio::awaitable<void> {
        if (co_await timers->sleepFor(toDuration(seconds)) != platform::SleepResult::elapsed) co_return;
        limit->passed = true;
        holder->abandon();
      }(timers, seconds, holder, limit));
  // The work is awaited to its end even after the limit. The flag then decides, not the result: a
  // handshake that finished just as the limit passed still counts as timed out, because its socket
  // has been closed.
  auto result = co_await std::move(work);
  timer.cancel();
  if (limit->passed) co_return std::nullopt;
  co_return std::optional<T>(std::move(result));
}

asio::awaitable<RelayClient::Result<std::int64_t>> openAndAnnounce(RelaySocketFactory factory, std::string url,
                                                                   std::shared_ptr<SocketHolder> holder,
                                                                   std::string token, AnywherePresence::Key key,
                                                                   RelayClient::TokenClaims claims) {
  auto opened = co_await factory(url);
  if (!opened) co_return std::unexpected(RelayClient::Failure{RelayClient::Failure::Kind::transport, {}, opened.error()});
  // Must come before the handshake. Until the holder has the socket, the time limit has nothing to
  // close, and a silent relay could hold the announcement open.
  holder->set(*opened);
  co_return co_await RelayClient::announcePresence(**opened, std::move(token), key, claims.audience, claims.tokenID);
}

asio::awaitable<RelayClient::Result<void>> openAndAccept(RelaySocketFactory factory, std::string url,
                                                         std::shared_ptr<SocketHolder> holder,
                                                         RelayClient::Incoming offer, std::string audience,
                                                         AnywherePresence::Key key) {
  auto opened = co_await factory(url);
  if (!opened) co_return std::unexpected(RelayClient::Failure{RelayClient::Failure::Kind::transport, {}, opened.error()});
  holder->set(*opened);
  co_return co_await RelayClient::accept(offer, **opened, std::move(audience), key);
}

// The dial step of one offered link: opens a separate socket to v1/accept, completes the handshake
// and returns the socket, or the failure as text.
asio::awaitable<std::expected<std::shared_ptr<RelaySocket>, std::string>> acceptOffer(
    RelaySocketFactory factory, std::shared_ptr<platform::Timers> timers, double limit, std::string relayURL,
    RelayClient::Incoming offer, std::string audience, AnywherePresence::Key key) {
  const auto started = timers->clock().wallNow();
  auto holder = std::make_shared<SocketHolder>();
  auto outcome = co_await withTimeLimit(
      timers, limit,
      openAndAccept(factory, appendPathComponent(relayURL, "v1/accept"), holder, std::move(offer), std::move(audience),
                    std::move(key)),
      holder);
  // The outer empty value means the time limit passed, the inner error that the handshake failed.
  // Both abandon the holder, so a socket opened on the way is not left open.
  if (!outcome || !*outcome) {
    holder->abandon();
    if (!outcome) co_return std::unexpected(RelayClient::Failure{RelayClient::Failure::Kind::timeout, {}, {}}.description());
    co_return std::unexpected(outcome->error().description());
  }
  log().info("relay accept joined in %ldms",
             long(std::chrono::duration_cast<std::chrono::milliseconds>(timers->clock().wallNow() - started).count()));
  co_return holder->get();
}

// Cancels the connection's own tasks however the connection ends.
struct TaskGuard {
  std::vector<platform::TaskHandle> tasks;
  ~TaskGuard() {
    for (auto& task : tasks) task.cancel();
  }
};

}  // namespace

// One word for the log line of a failed refresh. Both conflict kinds share a word, a server error
// carries its status, as in server_503, and an error that holds no Failure counts as transport.
std::string presenceFailureLabel(const AnywhereControlPlane::Error& error) {
  auto* failure = std::get_if<Failure>(&error);
  if (!failure) return "transport";
  switch (failure->kind) {
    case Failure::Kind::conflict:
    case Failure::Kind::registeredElsewhere:
      return "conflict";
    case Failure::Kind::invalidRequest:
      return "invalid";
    case Failure::Kind::server:
      return "server_" + std::to_string(failure->status);
    case Failure::Kind::unauthenticated:
      return "unauthenticated";
    case Failure::Kind::notFound:
      return "not_found";
    case Failure::Kind::signatureInvalid:
      return "signature";
    case Failure::Kind::challengeInvalid:
      return "challenge";
    case Failure::Kind::requestStale:
      return "clock";
    case Failure::Kind::rateLimited:
      return "rate_limited";
    case Failure::Kind::network:
      return "network";
  }
  return "transport";
}

struct AnywherePresence::Connection {
  std::shared_ptr<RelaySocket> socket;
  AnywhereMacRegistration registration;
  Key key;
  std::string relayURL;
  std::string audience;
  // The end of the credential this connection began with, on the local clock. refresh keeps its
  // own copy and moves that one forward with each renewal.
  WallTime expiry;
  // True when the credential came from token_. refresh then plans its first renewal by the life
  // that is left, and a refusal by the relay discards the cached credential.
  bool reused = false;
};

AnywherePresence::AnywherePresence(platform::Executor executor, Dependencies deps,
                                   std::function<void(std::shared_ptr<RelayFrameLink>)> onLink,
                                   std::function<void(State)> onState)
    : strand_(platform::makeStrand(executor)),
      deps_(std::move(deps)),
      onLink_(std::move(onLink)),
      onState_(std::move(onState)) {}

AnywherePresence::~AnywherePresence() {
  loop_.cancel();
  if (socket_) socket_->close();
}

// Draws one of 2^53 + 1 even steps, both ends included, so the factor lies between 0.8 and 1.2. It
// spreads out hosts that lost the relay at the same moment. Each thread has its own engine, so no
// lock is needed.
double AnywherePresence::jitter() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::uniform_int_distribution<std::uint64_t> draw(0, std::uint64_t(1) << 53);
  return 0.8 + double(draw(engine)) * 0x1p-53 * (1.2 - 0.8);
}

// Seconds to wait: exactly 1 for attempt 0, otherwise 2^attempt up to the cap, times the jitter.
// Attempt 3 gives 8, so 6.4 to 9.6 seconds. The jitter comes after the cap, so a cap of 60 can
// yield up to 72. Holding the exponent at 10 keeps the power at 1024 or less however long the
// failures go on.
double AnywherePresence::backoff(std::int64_t attempt, double cap) {
  if (attempt <= 0) return 1;
  const double base = std::min(std::ldexp(1.0, int(std::min<std::int64_t>(attempt, 10))), cap);
  return base * jitter();
}

// Takes the earlier of the local and the server's expiry. The lifetime counts from the request,
// not the reply, so a slow reply cannot stretch it. A server time not after the request is
// ignored, since with a fast local clock it would make a new credential look expired. Requested at
// 1000 with lifetime 600: server expiry 1500 gives 1500, while 1700 or 900 gives 1600.
AnywherePresence::WallTime AnywherePresence::presenceExpiry(const Presence& presence, WallTime requestedAt,
                                                            double lifetime) {
  const WallTime local = after(requestedAt, lifetime);
  const WallTime server = WallTime(std::chrono::seconds(presence.expiresAt));
  if (presence.expiresAt > 0 && server > requestedAt) return std::min(local, server);
  return local;
}

AnywherePresence::WallTime AnywherePresence::now() const { return deps_.timers->clock().wallNow(); }

asio::awaitable<void> AnywherePresence::sleep(double seconds) {
  co_await deps_.timers->sleepFor(toDuration(seconds));
}

// Hops to the strand, as stop and networkBack do, so callers on other threads do not touch the
// state directly. The object must be owned by a shared_ptr, because shared_from_this keeps it
// alive until the work has run.
void AnywherePresence::start(AnywhereMacRegistration registration) {
  asio::dispatch(strand_, [self = shared_from_this(), registration = std::move(registration)]() mutable {
    if (self->keeps(registration)) {
      log().info("presence: already serving this registration; kept");
      return;
    }
    self->startHere(std::move(registration));
  });
}

// Every check that reads the registration as the owner's asks for the
// presence again: at sign-in, at a token renewal, when the network changes.
// Starting afresh then would close a connection that is up or on its way
// up, and with it an offer the relay is handing over, so a presence online
// or connecting for the same registration with the same key is kept.
bool AnywherePresence::keeps(const AnywhereMacRegistration& registration) const {
  if (registration_ != registration || !loop_ || loop_.isFinished()) return false;
  // A retrying presence is not kept, so a start during the back-off reconnects at once.
  if (state_.kind != State::Kind::online && state_.kind != State::Kind::connecting) return false;
  if (!signingKey_) return true;  // the running attempt has not read the key yet
  auto key = deps_.key();
  if (!key) return true;  // unreadable now: the running connection still signs with its own
  // A missing or different key gives false. The restart then reads the key afresh and either
  // connects with it or finds that it is gone.
  return *key && (*key)->publicKeyRaw() == *signingKey_;
}

void AnywherePresence::stop() {
  asio::dispatch(strand_, [self = shared_from_this()] { self->stopHere(); });
}

// While retrying, a true flag skips the rest of the back-off and starts the attempt count again.
// While online the flag plays no part: a ping tests the socket, which can look open although its
// network path has gone. In other states nothing happens.
void AnywherePresence::networkBack(bool flag) {
  asio::dispatch(strand_, [self = shared_from_this(), flag] {
    if (self->state_.kind == State::Kind::retrying) {
      if (flag && self->registration_) {
        log().notice("presence: network back; reconnecting now");
        self->startHere(*self->registration_);
      }
    } else if (self->state_.kind == State::Kind::online && self->socket_) {
      platform::spawnTask(self->strand_,
                          [](std::shared_ptr<AnywherePresence> self, std::shared_ptr<RelaySocket> socket) -> asio::awaitable<void> {
                            const std::string silence = "no pong after a network change";
                            // Only a failed ping is dropped here, because on a time-out
                            // answersPing has already dropped the socket.
                            if (co_await self->answersPing(socket, self->deps_.pongTimeout, silence) ==
                                PingAnswer::failed)
                              self->dropSocket(socket, silence);
                          }(self, self->socket_));
    }
  });
}

// Takes the registration by value: networkBack passes the one in registration_, which stopHere
// clears before it is stored again.
void AnywherePresence::startHere(AnywhereMacRegistration registration) {
  stopHere();
  signingKey_.reset();
  // A credential for the same Mac outlives the restart, so the new loop can connect without
  // fetching one. Another Mac's credential must not be announced for this one.
  if (token_ && token_->mac != registration.macCloudID) token_.reset();
  registration_ = std::move(registration);
  // The old loop compares its number after its waits and leaves when it differs, instead of
  // writing over the new loop's state.
  const auto generation = ++generation_;
  loop_ = platform::spawnTask(strand_, [](std::shared_ptr<AnywherePresence> self, std::int64_t generation) -> asio::awaitable<void> {
    co_await self->run(generation);
  }(shared_from_this(), generation));
}

void AnywherePresence::stopHere() {
  loop_.cancel();
  loop_ = {};
  registration_.reset();
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
  setState(State::of(State::Kind::off));
}

void AnywherePresence::setState(State state) {
  state_ = std::move(state);
  if (onState_) onState_(state_);
}

std::optional<AnywherePresence::CachedCredential> AnywherePresence::cachedPresence(const protocol::Uuid& mac) const {
  if (!token_ || token_->mac != mac) return std::nullopt;
  // An expired credential has negative time left, so this test rejects it along with one too close
  // to its end to be worth a handshake.
  if (secondsBetween(now(), token_->expiry) < deps_.tokenReuseMinimum) return std::nullopt;
  return token_;
}

// The lifecycle of one start. attempt counts the failures since the last established connection
// and sets the back-off; losing an established connection therefore retries after 1 second. The
// loop ends when it is cancelled, replaced or unlinked.
asio::awaitable<void> AnywherePresence::run(std::int64_t generation) {
  std::int64_t attempt = 0;
  for (;;) {
    if (co_await platform::isCancelled() || generation != generation_ || !registration_) co_return;
    setState(State::of(State::Kind::connecting));
    const auto registration = *registration_;
    const auto outcome = co_await connectOnce(registration, generation);
    // Checked before the outcome is used: a replaced loop must not retire the registration or
    // report a state over its successor's.
    if (co_await platform::isCancelled() || generation != generation_) co_return;
    switch (outcome) {
      case Outcome::established:
        attempt = 0;
        break;
      case Outcome::failed:
        ++attempt;
        break;
      case Outcome::notFound:
        // Dropped first, so the next attempt cannot reuse a credential of a registration the
        // backend says it does not know.
        token_.reset();
        if (co_await confirmNotFound(registration)) {
          if (generation != generation_) co_return;
          log().notice("presence: this Mac is no longer linked; Anywhere turned off");
          if (deps_.retire) deps_.retire();
          // Cleared before the state is reported, so a handler of unlinked finds no registration
          // that networkBack could restart.
          registration_.reset();
          setState(State::of(State::Kind::unlinked));
          co_return;
        }
        ++attempt;
        break;
      case Outcome::keyGone:
        // The backend knows only the key that went; a new one would be
        // refused for ever, so the registration goes with it and the owner
        // can link again.
        log().error("presence: the Anywhere key is gone; this Mac is no longer linked");
        if (deps_.retire) deps_.retire();
        registration_.reset();
        setState(State::of(State::Kind::unlinked));
        co_return;
    }
    if (co_await platform::isCancelled() || generation != generation_) co_return;
    // Keeps an earlier mark, set by dropSocket or a previous failure, so the logged outage covers
    // the whole gap and not just the last attempt.
    if (!lostAt_) lostAt_ = now();
    const double delay = backoff(attempt, deps_.maxBackoff);
    setState(State::retrying(delay));
    co_await sleep(delay);
  }
}

// Asks the backend once more before the link is given up, so a single stray answer cannot unlink
// the Mac. True only when this request also ends in notFound; an unreadable or missing key and
// other failures leave the link in place for the next attempt. A success is cached, and that
// attempt can use it.
asio::awaitable<bool> AnywherePresence::confirmNotFound(AnywhereMacRegistration registration) {
  auto key = deps_.key();
  if (!key || !*key) co_return false;
  const auto requestedAt = now();
  auto presence = co_await deps_.presenceToken(registration.macCloudID, **key);
  if (presence) {
    token_ = CachedCredential{*presence, registration.macCloudID,
                              presenceExpiry(*presence, requestedAt, deps_.presenceLifetime)};
    log().notice("presence: not_found was not confirmed; staying linked");
    co_return false;
  }
  co_return isFailure(presence.error(), Failure::Kind::notFound);
}

asio::awaitable<AnywherePresence::Outcome> AnywherePresence::connectOnce(AnywhereMacRegistration registration,
                                                                         std::int64_t generation) {
  auto keyRead = deps_.key();
  // An error here means the key could not be read this time, which is worth a retry. A successful
  // read that holds no key means it is gone, which ends the link.
  if (!keyRead) co_return Outcome::failed;
  if (!*keyRead) co_return Outcome::keyGone;
  // Kept so that a later start can tell in keeps whether the stored key is still the one this
  // connection signs with.
  signingKey_ = (*keyRead)->publicKeyRaw();
  auto connection = std::make_shared<Connection>(Connection{nullptr, registration, **keyRead, {}, {}, {}, false});
  const auto started = now();

  Presence presence;
  if (auto cached = cachedPresence(registration.macCloudID)) {
    presence = cached->presence;
    connection->expiry = cached->expiry;
    connection->reused = true;
  } else {
    // Taken before the request, because presenceExpiry counts the lifetime from this moment.
    const auto requestedAt = now();
    auto fetched = co_await deps_.presenceToken(registration.macCloudID, connection->key);
    if (!fetched) co_return isFailure(fetched.error(), Failure::Kind::notFound) ? Outcome::notFound : Outcome::failed;
    // A newer start may have run during the fetch; its token_ must not be overwritten by this
    // reply.
    if (generation != generation_) co_return Outcome::failed;
    presence = *fetched;
    connection->expiry = presenceExpiry(presence, requestedAt, deps_.presenceLifetime);
    token_ = CachedCredential{presence, registration.macCloudID, connection->expiry};
  }

  auto claims = RelayClient::readClaims(presence.token);
  if (!claims) co_return Outcome::failed;
  connection->relayURL = presence.relayURL;
  connection->audience = claims->audience;

  auto holder = std::make_shared<SocketHolder>();
  auto announced = co_await withTimeLimit(
      deps_.timers, deps_.presenceHandshakeLimit,
      openAndAnnounce(deps_.factory, appendPathComponent(presence.relayURL, "v1/mac"), holder, presence.token,
                      connection->key, *claims),
      holder);
  if (!announced || !*announced) {
    holder->abandon();
    // Only a refusal speaks against the cached credential, and the next attempt then fetches a new
    // one. A time-out or transport failure says nothing about it, so it stays for reuse.
    if (announced && announced->error().kind == RelayClient::Failure::Kind::refused && connection->reused)
      token_.reset();
    co_return Outcome::failed;
  }
  auto socket = holder->get();
  // This socket is not in socket_ yet, so the stopHere of a newer start could not close it. It has
  // to be closed here.
  if (generation != generation_) {
    socket->close();
    co_return Outcome::failed;
  }
  connection->socket = socket;

  log().info("presence online in %ldms",
             long(std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count()));
  if (lostAt_) {
    log().notice("presence back after %{public}lds%{public}s", long(std::lround(secondsBetween(*lostAt_, now()))),
                 std::string(connection->reused ? " (presence credential reused)" : ""));
    lostAt_.reset();
  }
  setState(State::online(now()));
  // From here on stopHere, dropSocket and the destructor can reach the socket.
  socket_ = socket;
  const auto connectedAt = now();
  sessionTicks_ = 0;

  {
    // The guard's block ends before the socket is closed below, so both side tasks are cancelled
    // first. pingWatch then does not take the close for a missing pong.
    TaskGuard guard;
    auto self = shared_from_this();
    guard.tasks.push_back(platform::spawnTask(
        strand_, [](std::shared_ptr<AnywherePresence> self, std::shared_ptr<Connection> c) -> asio::awaitable<void> {
          co_await self->refresh(c);
        }(self, connection)));
    guard.tasks.push_back(platform::spawnTask(
        strand_, [](std::shared_ptr<AnywherePresence> self, std::shared_ptr<Connection> c) -> asio::awaitable<void> {
          co_await self->pingWatch(c);
        }(self, connection)));
    // The connection lasts as long as this wait. The side tasks do not return a result; they close
    // the socket and the read ends.
    co_await readConnection(connection, generation);
  }
  // A successful announcement is not enough. If it were, a relay that accepts and then hangs up
  // would reset the back-off every time and be dialled again after a second. A pong, a refresh
  // that came due or 30 seconds online is needed.
  const bool established = sessionTicks_ > 0 || secondsBetween(connectedAt, now()) >= 30;
  socket->close();
  // A newer loop may have stored its own socket by now, which must stay.
  if (socket_ == socket) socket_.reset();
  co_return established ? Outcome::established : Outcome::failed;
}

asio::awaitable<void> AnywherePresence::readConnection(std::shared_ptr<Connection> connection,
                                                       std::int64_t generation) {
  while (!co_await platform::isCancelled() && generation == generation_) {
    auto message = co_await connection->socket->receive();
    // Fails once the socket is closed, from either side; this is how a drop elsewhere ends the
    // connection.
    if (!message) co_return;
    auto control = RelayClient::parseControl(*message);
    if (!control) co_return;
    if (auto offer = RelayClient::Incoming::fromControl(*control)) {
      log().notice("relay_offer channel=%{public}s", offer->channel);
      // fetch_add returns the count before this link. With a limit of 4 and 4 links waiting, the
      // next offer reads 4, takes its own count back and is refused, while the connection stays up
      // for later offers.
      if (waitingLinks_->fetch_add(1) >= deps_.maxWaitingLinks) {
        waitingLinks_->fetch_sub(1);
        log().notice("relay link refused: pre-auth limit");
        continue;
      }
      RelayFrameLink::Options options;
      options.peerDescription = "relay";
      options.preAuth = true;
      options.declaredChannel = offer->channel;
      // Holds the counter itself and not the presence, so a link that settles after the presence
      // has gone can still lower it.
      options.onSettled = [waiting = waitingLinks_] { waiting->fetch_sub(1); };
      auto link = RelayFrameLink::create(strand_.get_inner_executor(), std::move(options),
                                         dialAccept(connection->relayURL, std::move(*offer), connection->audience,
                                                    connection->key));
      if (onLink_) onLink_(std::move(link));
      continue;
    }
    // Other control messages are passed over; an error from the relay ends the connection and
    // leads to a reconnect.
    if ((*control)["type"] == "error") co_return;
  }
}

RelayFrameLink::Connect AnywherePresence::dialAccept(std::string relayURL, RelayClient::Incoming offer,
                                                     std::string audience, Key key) {
  // Copies what the dial needs instead of capturing the presence, so a link can still connect
  // after this connection, or the presence itself, has ended.
  return [factory = deps_.factory, timers = deps_.timers, limit = deps_.acceptHandshakeLimit,
          relayURL = std::move(relayURL), offer = std::move(offer), audience = std::move(audience),
          key = std::move(key)] { return acceptOffer(factory, timers, limit, relayURL, offer, audience, key); };
}

asio::awaitable<AnywherePresence::PingAnswer> AnywherePresence::answersPing(std::shared_ptr<RelaySocket> socket,
                                                                           double within, std::string silence) {
  // The pong, a failed ping and the timer answer once: whichever is first.
  // The timer drops the socket at once, before the reading of the
  // connection sees it closed.
  auto limit = std::make_shared<TimeLimit>();
  auto timer = platform::spawnTask(
      strand_, [](std::shared_ptr<AnywherePresence> self, double within, std::shared_ptr<RelaySocket> socket,
                  std::shared_ptr<TimeLimit> limit, std::string silence) -> asio::awaitable<void> {
        if (co_await self->deps_.timers->sleepFor(toDuration(within)) != platform::SleepResult::elapsed) co_return;
        limit->passed = true;
        self->dropSocket(socket, silence);
        socket->close();
      }(shared_from_this(), within, socket, limit, std::move(silence)));
  const bool answered = (co_await socket->sendPing()).has_value();
  timer.cancel();
  // The time-out closes the socket, which can make the ping fail as well. Testing the flag first
  // reports that as timedOut; as failed, the caller would drop the same socket a second time.
  if (limit->passed) co_return PingAnswer::timedOut;
  co_return answered ? PingAnswer::answered : PingAnswer::failed;
}

// Ignores a socket that is no longer the current one, so a late verdict on an old connection
// cannot close its successor. The outage is dated from here, before the reconnect begins. socket_
// stays set until connectOnce has seen the read end.
void AnywherePresence::dropSocket(const std::shared_ptr<RelaySocket>& socket, const std::string& reason) {
  if (!socket || socket != socket_) return;
  if (!lostAt_) lostAt_ = now();
  log().notice("presence: %{public}s; reconnecting", reason);
  socket->close();
}

// Sleeps before the first ping, as the handshake has just shown that the relay answers. Each pong
// counts towards an established connection, and the first ping without one ends the watch.
asio::awaitable<void> AnywherePresence::pingWatch(std::shared_ptr<Connection> connection) {
  bool watching = true;
  while (watching) {
    if (co_await platform::isCancelled()) break;
    co_await deps_.timers->sleepFor(toDuration(deps_.pingInterval));
    if (co_await platform::isCancelled()) break;
    const std::string silence = "no pong within " + std::to_string(long(deps_.pongTimeout)) + "s";
    const auto answer = co_await answersPing(connection->socket, deps_.pongTimeout, silence);
    const bool cancelled = co_await platform::isCancelled();
    if (answer == PingAnswer::answered) {
      ++sessionTicks_;
    } else {
      // A ping that fails after cancellation only shows that the connection is already being taken
      // down, so it is not reported as a loss.
      if (answer == PingAnswer::failed && !cancelled) dropSocket(connection->socket, silence);
      watching = false;
    }
  }
  co_return;
}

asio::awaitable<void> AnywherePresence::refresh(std::shared_ptr<Connection> connection) {
  double delay = deps_.refreshInterval;
  WallTime expiry = connection->expiry;
  // A reused credential has already used part of its life, so its first renewal comes sooner. With
  // lifetime 100, interval 60 and 70 seconds left, it is 30 seconds old; 70 - (100 - 60) = 30, so
  // it is renewed at age 60 like a new one. The result is at least 1 second and at most the
  // interval.
  if (connection->reused)
    delay = std::min(deps_.refreshInterval, std::max(1.0, secondsBetween(now(), expiry) -
                                                              (deps_.presenceLifetime - deps_.refreshInterval)));
  long failures = 0;
  const auto mac = connection->registration.macCloudID;
  bool running = true;
  while (running) {
    if (co_await platform::isCancelled()) break;
    co_await sleep(delay);
    if (co_await platform::isCancelled()) break;
    // Counted before the request: lasting until a renewal is due is what marks the connection as
    // established, whatever the backend replies.
    ++sessionTicks_;
    const auto requestedAt = now();
    auto fetched = co_await deps_.presenceToken(mac, connection->key);
    if (co_await platform::isCancelled()) break;
    if (fetched) {
      // The new credential goes over the open socket, so a renewal needs no new handshake and
      // offers keep arriving.
      std::map<std::string, std::string> members;
      members["type"] = "refresh";
      members["presence"] = fetched->token;
      auto sent = co_await connection->socket->sendText(RelayClient::encodeControl(members));
      if (!sent) {
        log().notice("presence socket failed on refresh; reconnecting");
        connection->socket->close();
        running = false;
      } else {
        if (failures > 0) log().notice("presence refresh recovered after %{public}ld failure(s)", failures);
        failures = 0;
        expiry = presenceExpiry(*fetched, requestedAt, deps_.presenceLifetime);
        token_ = CachedCredential{*fetched, mac, expiry};
        delay = deps_.refreshInterval;
      }
    } else if (isFailure(fetched.error(), Failure::Kind::notFound)) {
      // The link is not given up here. Closing the socket returns control to run, whose next
      // attempt fetches again and, on another notFound, goes through confirmNotFound.
      token_.reset();
      connection->socket->close();
      running = false;
    } else {
      ++failures;
      // The time left for another try with refreshMargin still in hand before expiry. With 90
      // seconds to go and a margin of 30, the room is 60.
      const double room = secondsBetween(now(), expiry) - deps_.refreshMargin;
      if (!(room >= 1)) {
        log().notice("presence refresh failed %{public}ld time(s); no time left before expiry", failures);
        running = false;
      } else {
        // The first two failures in a row wait 5 and 20 seconds, later ones maxBackoff. A
        // rate-limited reply goes straight to maxBackoff, since quick retries would only prolong
        // it.
        double step = isFailure(fetched.error(), Failure::Kind::rateLimited) ? deps_.maxBackoff
                      : failures == 1                                         ? 5.0
                      : failures == 2                                         ? 20.0
                                                                              : deps_.maxBackoff;
        step = std::min(step, deps_.maxBackoff);
        // The room is applied after the jitter, so the retry stays within it: a step of 20 with
        // factor 1.2 and 15 seconds of room waits 15. The room is at least 1 here, so the
        // one-second floor cannot exceed it.
        delay = std::max(1.0, std::min(step * jitter(), room));
        log().notice("presence refresh failed (%{public}s); retry %{public}ld in %{public}lds",
                     presenceFailureLabel(fetched.error()), failures, long(std::lround(delay)));
      }
    }
  }
  co_return;
}

}  // namespace anywhere
