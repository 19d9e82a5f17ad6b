// A test harness, not part of the product: listens on 127.0.0.1, gives each
// connection a pre-authentication ticket, runs the authenticator and prints
// what happens as JSON lines on stdout. After an authenticated session it
// answers sealed pings with sealed pongs.
//
//   auth_harness [--link-class lan|remote|relay] [--deadline-ms N]
//                [--trust UUID:HEXKEY]... [--pairing accept|decline]
//                [--review-window SECONDS]
//
// --pairing accept shows a pairing code (printed with "listening");
// --pairing decline shows none and declines every prompt.
// --review-window opens a stand-in review pairing window whose clock stands
// still at SECONDS after 1970, on a Mac signed in to an account; "listening"
// then carries the window's secret and the account tag, in hex.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pairing/host_authenticator.hpp"
#include "pairing/host_pairing_authority.hpp"
#include "pairing/pairing_coordinator.hpp"
#include "pairing/pairing_request_center.hpp"
#include "pairing/pre_authentication_gate.hpp"
#include "pairing/remote_access_authority.hpp"
#include "pairing/review_pairing_authority.hpp"
#include "platform/executor.hpp"
#include "platform/log.hpp"
#include "platform/timers.hpp"
#include "protocol/byte_codec.hpp"
#include "protocol/random.hpp"
#include "protocol/transport/message_transport.hpp"
#include "security/crypto.hpp"
#include "support/hex.hpp"
#include "support/memory_trust_store.hpp"

namespace asio = boost::asio;
using nlohmann::json;

namespace {

// Keeps each JSON line whole when two callers print at once. It may be taken while the pairing
// window's own lock is held; emit calls nothing that takes that lock, so the two cannot deadlock.
std::mutex outputLock;

void emit(const json& line) {
  std::lock_guard guard(outputLock);
  // std::endl flushes, so a program reading through a pipe sees each event as it happens.
  std::cout << line.dump() << std::endl;
}

using MemoryTrustStore = testsupport::MemoryTrustRecords<>;

// The Mac signed in to one account; any readable assertion names it.
class SignedInAccess final : public pairing::RemoteAccessAuthority {
 public:
  explicit SignedInAccess(protocol::Bytes tag) : tag_(std::move(tag)) {}
  Account account() const override { return {Account::Kind::signedIn, tag_}; }
  bool hasAssertionKeys() const override { return true; }
  // Every device counts as bound to the account, which is why the two recording methods below have
  // nothing to store.
  bool isBoundToCurrentAccount(const protocol::Uuid&) const override { return true; }
  asio::awaitable<std::optional<security::HandshakeRejection>> admit(protocol::Uuid, Intent, bool,
                                                                     std::optional<pairing::ClaimEvidence>) override {
    // An empty optional means no rejection, here and in the two checks that follow.
    co_return std::nullopt;
  }
  std::optional<security::HandshakeRejection> checkClaim(const protocol::Uuid&,
                                                         const std::optional<pairing::ClaimEvidence>&) override {
    return std::nullopt;
  }
  std::optional<security::HandshakeRejection> acceptAssertion(const protocol::Uuid&,
                                                              const security::AccountAssertionEvidence& evidence,
                                                              protocol::ByteView, bool) override {
    // Evidence is judged by its kind alone: a token passes, and anything else is answered with
    // accountUnverified.
    if (evidence.kind != security::AccountAssertionEvidence::Kind::token) {
      return security::HandshakeRejection::accountUnverified;
    }
    return std::nullopt;
  }
  void bindToCurrentAccount(const protocol::Uuid&) override {}
  void recordClaimant(const protocol::Uuid&) override {}

 private:
  protocol::Bytes tag_;
};

// A stand-in for the review pairing window: time codes of 300 s steps from
// its secret, a cool-down of 900 s after five wrong codes within 900 s, at
// most three review phones.
class ReviewWindowStandIn final : public pairing::ReviewPairingAuthority {
 public:
  // The time is handed in once and never moves. Wrong codes therefore never grow old, and a
  // cool-down, once begun, lasts for the rest of the run: with now at 1000 it would end at 1900,
  // which is never reached.
  ReviewWindowStandIn(protocol::Bytes accountTag, protocol::Bytes secret, double now)
      : accountTag_(std::move(accountTag)), secret_(std::move(secret)), now_(now) {}

  asio::awaitable<bool> admits(std::optional<protocol::Bytes> tag) override { co_return admitsHere(tag); }

  asio::awaitable<AcceptableCodes> acceptableCodes(protocol::Bytes tag) override {
    // Holding a mutex in a coroutine works here because nothing is awaited while it is held, so it
    // is released on the thread that took it. The same goes for the two recording methods.
    std::lock_guard guard(lock_);
    // The tag is checked before the cool-down, so only a caller with the matching account learns
    // that codes are on hold.
    if (!admitsLocked(tag)) co_return AcceptableCodes{};
    if (coolDownEnd_ && now_ < *coolDownEnd_) co_return AcceptableCodes{AcceptableCodes::Kind::coolingDown, {}};
    coolDownEnd_.reset();
    // A time of 1000 gives 1000 / 300 = 3.33, cut to step 3, so the codes of steps 3 and 2 are
    // accepted. A time below zero counts as step 0.
    const auto step = static_cast<std::uint64_t>(now_ < 0 ? 0 : now_ / 300);
    AcceptableCodes codes{AcceptableCodes::Kind::codes, {code(step)}};
    // The previous step stays valid, so a code read just before a boundary still works just after
    // it. Step 0 has no predecessor, and subtracting from it would wrap round to a huge number.
    if (step > 0) codes.codes.push_back(code(step - 1));
    co_return codes;
  }

  asio::awaitable<bool> recordWrongCode() override {
    std::lock_guard guard(lock_);
    std::erase_if(failures_, [&](double at) { return at < now_ - 900; });
    failures_.push_back(now_);
    // Printed before the list is cleared, so the fifth wrong code shows a count of 5. The next one
    // after that shows 1 again.
    emit({{"event", "reviewWrongCode"}, {"failures", failures_.size()}});
    if (failures_.size() < 5) co_return false;
    coolDownEnd_ = now_ + 900;
    failures_.clear();
    // True tells the caller that this wrong code began a cool-down; the first four return false.
    co_return true;
  }

  asio::awaitable<std::vector<protocol::Uuid>> recordPairing(protocol::Uuid device) override {
    std::lock_guard guard(lock_);
    // Counts every pairing of the run and does not go down when a phone is dropped, unlike the
    // list of phones.
    ++pairings_;
    phones_.push_back(device);
    std::vector<protocol::Uuid> removed;
    // The oldest go first: after phones A, B and C, pairing D removes A and hands it back, so that
    // the caller knows which phone lost its place.
    while (phones_.size() > 3) {
      removed.push_back(phones_.front());
      phones_.erase(phones_.begin());
    }
    emit({{"event", "reviewPaired"}, {"phone", device.uuidString()}, {"pairings", pairings_}});
    co_return removed;
  }

 private:
  // Takes the lock and then asks the version below. Code that already holds the lock must call
  // admitsLocked directly, because the mutex is not recursive and a second lock would hang.
  bool admitsHere(const std::optional<protocol::Bytes>& tag) {
    std::lock_guard guard(lock_);
    return admitsLocked(tag);
  }
  bool admitsLocked(const std::optional<protocol::Bytes>& tag) const {
    // An absent or empty tag is refused before any comparison. With 19 pairings done the window
    // still admits one more; at 20 it is shut for the rest of the run.
    return tag && !tag->empty() && *tag == accountTag_ && pairings_ <= 19;
  }
  // Derives the code of one time step: an HMAC-SHA256 keyed with the secret over the label, a zero
  // byte and the step number. Whoever computes codes from the printed secret must build exactly
  // the same message, since a change to any byte of it changes the codes.
  std::string code(std::uint64_t step) const {
    static const std::string_view label = "DgdMhitvl-IdmxbiHwrqdanTrst-h9";
    protocol::Bytes message(label.begin(), label.end());
    message.push_back(0);
    protocol::appendUInt64(message, step);
    auto mac = security::crypto::hmacSha256(secret_, {message});
    protocol::ByteReader reader(mac);
    char text[9];
    // The first four bytes of the MAC become a number that is cut to eight digits: 4294967295
    // gives 94967295, and 42 gives 00000042 with its leading zeros. The buffer holds those eight
    // digits and the terminator.
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(*reader.readUInt32() % 100'000'000u));
    return text;
  }

  // Guards the fields that change. The tag, the secret and the time are const and may be read
  // without it.
  std::mutex lock_;
  const protocol::Bytes accountTag_;
  const protocol::Bytes secret_;
  const double now_;
  std::optional<double> coolDownEnd_;
  std::vector<double> failures_;
  std::vector<protocol::Uuid> phones_;
  std::size_t pairings_ = 0;
};

struct Options {
  // Left empty unless given on the command line; the accept loop then treats the connection as
  // remote.
  std::optional<protocol::LinkClass> linkClass;
  std::chrono::milliseconds deadline{10'000};
  std::vector<security::PairedDeviceRecord> trusted;
  std::string pairing;  // "", "accept" or "decline"
  // Empty means that no window is opened and that the account and window objects stay null.
  std::optional<double> reviewWindowNow;
};

// Returns nothing for an unknown option or for a value that is absent or not allowed, and main
// then prints the usage text.
std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Fetches the argument after the current option and moves the loop index past it, so that it
    // is not taken for an option itself. At the end of the list it returns nothing.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--link-class") {
      auto v = value();
      // Comparing an optional with text is false when the optional is empty, so an absent value
      // falls through to the final return like an unknown word.
      if (v == "lan") options.linkClass = protocol::LinkClass::lan;
      else if (v == "remote") options.linkClass = protocol::LinkClass::remote;
      else if (v == "relay") options.linkClass = protocol::LinkClass::relay;
      else return std::nullopt;
    } else if (arg == "--deadline-ms") {
      auto v = value();
      if (!v) return std::nullopt;
      options.deadline = std::chrono::milliseconds(std::stoll(*v));
    } else if (arg == "--trust") {
      auto v = value();
      // The UUID takes characters 0 to 35, the colon sits at 36 and the key starts at 37. The
      // length test comes first so that reading index 36 is within the string. With a key of 32
      // bytes, or 64 hex digits, a full value has 101 characters.
      if (!v || v->size() < 38 || (*v)[36] != ':') return std::nullopt;
      auto id = protocol::Uuid::parse(v->substr(0, 36));
      auto key = testsupport::bytesFromHex(v->substr(37));
      if (!id || key.size() != 32) return std::nullopt;
      security::PairedDeviceRecord record;
      record.id = *id;
      record.name = "Trusted phone";
      record.model = "iPhone";
      record.publicKey = key;
      options.trusted.push_back(record);
    } else if (arg == "--pairing") {
      auto v = value();
      // An absent value differs from both words and is turned away here too, so the dereference
      // below always has a value.
      if (v != "accept" && v != "decline") return std::nullopt;
      options.pairing = *v;
    } else if (arg == "--review-window") {
      auto v = value();
      if (!v) return std::nullopt;
      options.reviewWindowNow = std::stod(*v);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Opens the phone's sealed records, answers pings, and closes the link on the
// first record that does not open.
asio::awaitable<void> serveSession(std::shared_ptr<protocol::FrameLink> link, protocol::TransportEventStream events,
                                   security::SecureSession session, std::string peer) {
  // Two copies of one session: this one only opens records and the other only seals them, so the
  // state of each direction moves on in its own copy.
  auto receive = session;
  auto send = session;
  for (;;) {
    auto event = co_await events.pop();
    // An empty event means that the stream has ended. It leaves the loop just as a failed or
    // cancelled link does, and each way out prints "closed".
    if (!event || event->kind == protocol::TransportEvent::Kind::failed ||
        event->kind == protocol::TransportEvent::Kind::cancelled) {
      break;
    }
    if (event->kind != protocol::TransportEvent::Kind::message) continue;
    auto* record = event->message->payloadAs<protocol::SealedPayload>();
    // Messages that are not sealed are passed over without closing the link.
    if (event->message->kind != protocol::MessageKind::secureEnvelope || !record) continue;
    auto plain = receive.open(*record);
    if (!plain) {
      emit({{"event", "recordRejected"}, {"peer", peer}, {"error", security::describe(plain.error())}});
      co_await link->close();
      break;
    }
    auto inner = protocol::ProtocolMessage::decode(*plain);
    // A record that opens but holds no readable message is skipped, and the session goes on.
    if (!inner) continue;
    emit({{"event", "sealed"}, {"peer", peer}, {"kind", protocol::describe(inner->kind)}});
    // The payload type alone does not identify a ping, as a pong carries the same kind of number,
    // so the message kind is checked as well. The pong returns the number it was sent.
    if (auto* value = inner->payloadAs<std::uint64_t>(); value && inner->kind == protocol::MessageKind::ping) {
      auto sealed = send.seal(protocol::ProtocolMessage::pong(*value).encodedBody());
      if (sealed) {
        // Waits for the send before taking the next event, so pongs leave in the order in which
        // they were sealed.
        auto sent = co_await link->sendAndWait(protocol::ProtocolMessage::secureEnvelope(std::move(*sealed)));
        (void)sent;
      }
    }
  }
  emit({{"event", "closed"}, {"peer", peer}});
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::cerr << "usage: auth_harness [--link-class lan|remote|relay] [--deadline-ms N] [--trust UUID:HEXKEY]... "
                 "[--pairing accept|decline] [--review-window SECONDS]\n";
    return 2;
  }
  // Logs go to stderr, which leaves stdout to the JSON lines.
  platform::setLogSinks({platform::makeStderrLogSink(platform::LogLevel::info)});

  platform::HostRuntime host("auth-harness");
  platform::SystemTimers timers;
  auto executor = host.executor();

  auto store = std::make_shared<MemoryTrustStore>();
  for (const auto& record : options->trusted) (void)store->save(record);

  // Made anew on each run, so a phone has to take the Mac's ID and key from the "listening" line.
  security::LocalIdentity identity{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(),
                                   "Harness Mac", "Linux"};

  auto clock = std::make_shared<platform::SystemClock>();
  pairing::PairingCoordinator coordinator(*clock);
  pairing::PairingRequestCenter requests(coordinator, executor, timers, [] {});
  auto authority = std::make_shared<pairing::HostPairingAuthority>(coordinator, requests, executor);
  std::shared_ptr<SignedInAccess> access;
  std::shared_ptr<ReviewWindowStandIn> review;
  protocol::Bytes accountTag;
  protocol::Bytes reviewSecret;
  // Tag and secret are random for each run. Both objects get the same tag, so the account reported
  // by one is the account admitted by the other.
  if (options->reviewWindowNow) {
    accountTag.resize(16);
    protocol::secureRandomFill(accountTag);
    reviewSecret.resize(32);
    protocol::secureRandomFill(reviewSecret);
    access = std::make_shared<SignedInAccess>(accountTag);
    review = std::make_shared<ReviewWindowStandIn>(accountTag, reviewSecret, *options->reviewWindowNow);
  }
  // Declared out here so that the subscription outlives the posted block that creates it.
  std::optional<pairing::Published<std::optional<pairing::PairingRequestCenter::Phase>>::Subscription> prompts;

  // The session manager's gates, with the deadline the test asks for.
  auto lanGate = pairing::PreAuthGate::make(
      {pairing::lanGateMaxPending, options->deadline, pairing::lanGateMaxPerSource, pairing::preAuthSilenceLimit},
      timers, executor);
  auto internetGate = pairing::PreAuthGate::make(
      {pairing::internetGateMaxPending, options->deadline, 0, pairing::preAuthSilenceLimit}, timers, executor);

  // Port 0 lets the system choose a free one. The socket is already listening when the port is
  // printed, so a client may connect at once and wait in the queue.
  asio::ip::tcp::acceptor acceptor(host.context(), {asio::ip::make_address("127.0.0.1"), 0});
  const auto port = acceptor.local_endpoint().port();

  // Runs on the executor, where the connections run too, instead of touching the pairing objects
  // from main directly. Capturing by reference is sound because main's locals last until the host
  // stops running.
  asio::post(executor, [&] {
    std::optional<std::string> code;
    if (!options->pairing.empty()) {
      // With a code on show a phone goes straight to the code; without one
      // the Mac user is asked first, and here declines.
      if (options->pairing == "accept") {
        coordinator.ensureCode();
        code = coordinator.activeCode().value();
      }
      prompts = requests.phase().subscribe([&](const std::optional<pairing::PairingRequestCenter::Phase>& phase) {
        if (!phase || phase->kind != pairing::PairingRequestCenter::Phase::Kind::asking) return;
        // The answer is posted and not given inside the callback, as it would otherwise change the
        // phase while that phase is still being announced.
        asio::post(executor, [&] {
          if (options->pairing == "accept") requests.accept();
          else requests.decline();
        });
      });
    }
    json line = {{"event", "listening"},
                 {"port", port},
                 {"macID", identity.deviceID.uuidString()},
                 {"macKey", protocol::hexString(identity.publicKey())}};
    if (code) line["code"] = *code;
    if (review) {
      line["reviewSecret"] = protocol::hexString(reviewSecret);
      line["accountTag"] = protocol::hexString(accountTag);
    }
    // Printed after the prompts are subscribed, so a phone that reacts to this line finds its
    // prompt answered.
    emit(line);
  });

  auto accept = [&]() -> asio::awaitable<void> {
    for (;;) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      boost::system::error_code ignored;
      // Read before the socket is moved into the transport. If the peer has already gone, the
      // error is dropped and the address is merely the empty default, which serves as a label in
      // the output.
      auto remote = socket.remote_endpoint(ignored);
      const auto linkClass = options->linkClass.value_or(protocol::LinkClass::remote);
      auto transport = protocol::MessageTransport::create(std::move(socket), linkClass);
      std::shared_ptr<protocol::FrameLink> link = transport;
      const std::string peer = remote.address().to_string() + ":" + std::to_string(remote.port());
      // Only the lan class uses the first gate; remote and relay share the other, and so does a
      // run without --link-class.
      auto& gate = linkClass == protocol::LinkClass::lan ? lanGate : internetGate;
      auto ticket = gate->ticket(link);
      // Without a ticket the connection is closed before any authenticator exists, and the loop
      // takes the next one.
      if (!ticket) {
        emit({{"event", "refused"}, {"peer", peer}, {"pending", gate->pending()}});
        co_await link->close();
        continue;
      }
      emit({{"event", "admitted"}, {"peer", peer}, {"pending", gate->pending()}});

      // Each connection has its own authenticator, but all share one trust store and one pairing
      // authority, so what one connection stores there is seen by later ones.
      pairing::HostAuthenticator authenticator;
      authenticator.trustedDevices = store;
      authenticator.pairing = authority;
      authenticator.identity = [&identity]() -> std::expected<security::LocalIdentity, security::IdentityError> {
        return identity;
      };
      authenticator.onPaired = [peer](const security::PairedDeviceRecord& record) {
        emit({{"event", "paired"}, {"peer", peer}, {"phone", record.id.uuidString()}, {"name", record.name}});
      };
      // Gives the place at the gate back as soon as pairing starts. The task below releases the
      // ticket again after authentication, so release has to allow a second call.
      authenticator.onPairingStarted = [ticket] { ticket->release(); };
      authenticator.onHello = [ticket](const protocol::HelloPayload&, bool) { ticket->helloDelivered(); };
      authenticator.clock = clock;
      // Both stay null without --review-window.
      authenticator.access = access;
      authenticator.review = review;

      // Everything the task needs is passed as a parameter, because parameters are copied into the
      // coroutine's frame. Captures would live in the temporary lambda, which is gone once this
      // statement ends while the coroutine is still running.
      platform::spawnTask(
          executor,
          [](pairing::HostAuthenticator authenticator, std::shared_ptr<protocol::FrameLink> link,
             std::shared_ptr<pairing::PreAuthGate::Ticket> ticket, std::shared_ptr<pairing::PreAuthGate> gate,
             std::string peer) -> asio::awaitable<void> {
            // One event stream serves both authentication and the session after it, so a record
            // that arrives between the two is not lost.
            auto events = link->events();
            auto outcome = co_await authenticator.authenticate(link, events);
            // Released before the outcome is printed, so the pending count in that line no longer
            // includes this connection.
            ticket->release();
            if (auto* rejected = std::get_if<pairing::HostAuthenticator::Rejected>(&outcome)) {
              emit({{"event", "outcome"},
                    {"peer", peer},
                    {"authenticated", false},
                    {"reason", rejected->reason},
                    {"pending", gate->pending()}});
              co_await link->close();
              co_return;
            }
            auto& done = std::get<pairing::HostAuthenticator::Authenticated>(outcome);
            emit({{"event", "outcome"},
                  {"peer", peer},
                  {"authenticated", true},
                  {"phone", done.hello.deviceID.uuidString()},
                  {"peerKey", protocol::hexString(done.peerPublicKey)},
                  {"pending", gate->pending()}});
            // The session is moved out last, after the other fields of the result have been
            // printed.
            co_await serveSession(link, events, std::move(done.session), peer);
          }(authenticator, link, ticket, gate, peer));
    }
  };
  // The coroutine reads its captures through the named lambda, which therefore has to outlive it;
  // as a local of main it does.
  asio::co_spawn(executor, accept(), asio::detached);
  // Blocks here and runs the queued work, which is what keeps the objects above alive for the
  // coroutines.
  host.runOnCurrentThread();
  return 0;
}
