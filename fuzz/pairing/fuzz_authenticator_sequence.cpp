// The authenticator fed whatever a phone sends, in whatever order: unexpected
// kinds, repeats, missing steps and messages after the end. The first byte
// picks the link's class and whether a pairing code is showing; the rest is
// the wire, cut into frames as the transport does.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "pairing/host_authenticator.hpp"
#include "pairing/pairing_authority.hpp"
#include "protocol/frame.hpp"

namespace {

namespace asio = boost::asio;
using namespace pairing;

class WireLink final : public protocol::FrameLink {
 public:
  explicit WireLink(protocol::LinkClass linkClass) : linkClass_(linkClass) {}
  protocol::TransportEventStream events() const override { return events_; }
  protocol::LinkClass linkClass() const override { return linkClass_; }
  std::string peerDescription() const override { return "fuzz:1"; }
  std::shared_ptr<protocol::SendReceipt> send(const protocol::ProtocolMessage&) override {
    return protocol::SendReceipt::completedWith(std::nullopt);
  }
  asio::awaitable<void> close() override {
    events_.close();
    co_return;
  }
  void deliver(protocol::ProtocolMessage message) {
    events_.push(protocol::TransportEvent::messageEvent(std::move(message)));
  }
  void end() { events_.close(); }

 private:
  protocol::TransportEventStream events_;
  protocol::LinkClass linkClass_;
};

// One phone the Mac trusts; the one whose UUID the seeds use.
class OneTrusted final : public security::TrustStore {
 public:
  std::optional<security::PairedDeviceRecord> record(const protocol::Uuid& id) const override {
    if (id != phone()) return std::nullopt;
    security::PairedDeviceRecord record;
    record.id = id;
    record.name = "Fuzz iPhone";
    record.publicKey = protocol::Bytes(32, 7);
    return record;
  }
  std::expected<void, security::TrustedDeviceSaveError> save(const security::PairedDeviceRecord&) const override {
    return {};
  }
  static protocol::Uuid phone() { return *protocol::Uuid::parse("7D444840-9DC0-11D1-B245-5FFDCE74FAD2"); }
};

// A code on show or not; every prompt accepted at once.
class Agreeable final : public PairingAuthority {
 public:
  explicit Agreeable(bool codeShowing) : codeShowing_(codeShowing) {}
  asio::awaitable<PairingCodeState> codeState(platform::ContinuousClock::time_point) override {
    co_return codeShowing_ ? PairingCodeState::active("123456") : PairingCodeState::noCode();
  }
  asio::awaitable<void> recordFailedAttempt() override { co_return; }
  asio::awaitable<void> markPaired() override { co_return; }
  asio::awaitable<void> fail(PairingFailure) override { co_return; }
  asio::awaitable<Decision> requestPairing(protocol::Uuid, std::string, std::string, EndAttempt) override {
    co_return Decision::ask;
  }
  asio::awaitable<bool> answer(protocol::Uuid) override { co_return true; }
  asio::awaitable<void> withdraw(protocol::Uuid) override { co_return; }
  asio::awaitable<bool> mayPairWithoutAsking(protocol::Uuid) override { co_return true; }

 private:
  bool codeShowing_;
};

const security::LocalIdentity& identity() {
  static const security::LocalIdentity value{protocol::Uuid::random(), security::crypto::Ed25519PrivateKey::generate(),
                                             "Fuzz Mac", "Linux"};
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto linkClass = static_cast<protocol::LinkClass>(data[0] % 3);
  protocol::FrameParser parser;
  auto messages = parser.append(protocol::ByteView(data + 1, size - 1));

  asio::io_context io;
  auto link = std::make_shared<WireLink>(linkClass);
  // What got through the frame parser, then the link's end (a malformed
  // frame ends it early).
  if (messages)
    for (auto& message : *messages) link->deliver(std::move(message));
  link->end();

  HostAuthenticator authenticator;
  authenticator.trustedDevices = std::make_shared<OneTrusted>();
  authenticator.pairing = std::make_shared<Agreeable>(data[0] & 4);
  authenticator.identity = []() -> std::expected<security::LocalIdentity, security::IdentityError> {
    return identity();
  };
  bool done = false;
  asio::co_spawn(
      io,
      [](HostAuthenticator authenticator, std::shared_ptr<WireLink> link, bool* done) -> asio::awaitable<void> {
        auto outcome = co_await authenticator.authenticate(link, link->events());
        (void)outcome;
        *done = true;
      }(authenticator, link, &done),
      asio::detached);
  io.run();
  // With its stream ended the authenticator always comes to an outcome.
  if (!done) std::abort();
  return 0;
}
