/*
 * Builds a session manager from doubles and plays the phone's side of each link, so that tests
 * decide when messages arrive and time passes. connect stores an outcome under the address of a
 * new link and then hands that link to the manager, whose authentication step looks the outcome up
 * again; the order matters, because the lookup throws when nothing is stored. The outcome and the
 * returned PhoneLink hold the same two keys in opposite order, so each side can open what the
 * other seals. Links are also kept in a list, which lets the destructor end them.
 */
#pragma once
// A session manager on virtual time whose authenticator is replaced by
// prepared outcomes, with phones played through FakeFrameLinks.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <map>
#include <memory>

#include "protocol/random.hpp"
#include "session/host_session_manager.hpp"
#include "session/session_doubles.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace session_test {

using Outcomes = std::map<const protocol::FrameLink*, pairing::HostAuthenticator::Outcome>;

// The shared pointers are taken by value so that the coroutine's frame owns them and neither the
// map nor the link can go away while it is suspended.
inline boost::asio::awaitable<pairing::HostAuthenticator::Outcome> prepared(std::shared_ptr<Outcomes> outcomes,
                                                                           std::shared_ptr<protocol::FrameLink> link) {
  co_return outcomes->at(link.get());
}

// Each call draws new bytes, which is how a test gets a key that differs from the phone's own.
inline protocol::Bytes randomKey() {
  auto bytes = protocol::randomBytes();
  return protocol::Bytes(bytes.begin(), bytes.end());
}

// An identity without any link, so one phone can be passed to connect repeatedly. The random
// defaults are evaluated for each object, which keeps two phones distinct.
struct FakePhone {
  protocol::Uuid id = protocol::Uuid::random();
  protocol::Bytes publicKey = randomKey();
  std::string name = "Test iPhone";
};

// One link of a phone, with the phone's halves of the record layer.
struct PhoneLink {
  std::shared_ptr<support::FakeFrameLink> link;
  security::SecureSession phoneSend;
  // Stays at its starting state: received works on a copy and never opens a record with this one.
  security::SecureSession phoneReceive;

  void sendSealed(const protocol::ProtocolMessage& message) {
    auto record = phoneSend.seal(message.encodedBody());
    link->deliver(protocol::ProtocolMessage::secureEnvelope(*record));
  }
  // Every sealed message the Mac sent so far, opened in order.
  std::vector<protocol::ProtocolMessage> received() {
    std::vector<protocol::ProtocolMessage> out;
    // Opening a record moves the session forward, and a record can't be opened twice. The copy
    // lets each call start again at the first record, so count can be called for several kinds in
    // turn.
    auto receiver = phoneReceive;
    for (const auto& message : link->sent()) {
      const auto* record = message.payloadAs<protocol::SealedPayload>();
      // Plain messages are skipped, so tests count sealed traffic only.
      if (message.kind != protocol::MessageKind::secureEnvelope || !record) continue;
      auto opened = receiver.open(*record);
      if (!opened) continue;
      auto decoded = protocol::ProtocolMessage::decode(*opened);
      if (decoded) out.push_back(*decoded);
    }
    return out;
  }
  std::size_t count(protocol::MessageKind kind) {
    std::size_t n = 0;
    for (const auto& m : received()) n += m.kind == kind;
    return n;
  }
};

class SessionManagerTest : public ::testing::Test {
 protected:
  // The member initialisers below have all run before this body, so build can already use the
  // doubles.
  SessionManagerTest() { build(nullptr); }
  // A new manager over the same doubles, with `activity` as its monitor.
  void build(std::shared_ptr<agent::AgentActivityMonitor> activity) {
    session::SessionServices services;
    services.activity = std::move(activity);
    services.input = input;
    services.pushes = pushes;
    services.anywhere = anywhere;
    services.agentAuthorizations = agent;
    services.review = review;
    // Never the agent of whoever runs the tests.
    services.agentSocketPath = agentSocket;
    // The lambda is not itself a coroutine; it passes its map on by value, so the awaitable it
    // returns doesn't depend on the lambda staying alive.
    session::HostSessionManager::Authenticate authenticate =
        [outcomes = outcomes](pairing::HostAuthenticator, std::shared_ptr<protocol::FrameLink> link,
                              protocol::TransportEventStream) { return prepared(outcomes, link); };
    session::HostSessionManager::Dependencies deps{io.get_executor(), timers, trust, nullptr, nullptr, nullptr,
                                                   nullptr, access, services, authenticate};
    manager = session::HostSessionManager::make(std::move(deps));
  }
  // Ending the links lets the manager's coroutines finish while the members they use still exist,
  // since this body runs before any member is destroyed.
  ~SessionManagerTest() override {
    for (auto& link : links) link->report(protocol::TransportEvent::cancelled());
    timers.runUntilIdle();
  }

  PhoneLink connect(const FakePhone& phone, protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control,
                    protocol::LinkClass linkClass = protocol::LinkClass::lan, bool trusted = true) {
    // With trusted set to false the store is left as the test prepared it.
    if (trusted) trust->trust(phone.id, phone.publicKey, phone.name);
    auto a = randomKey();
    auto b = randomKey();
    PhoneLink result{std::make_shared<support::FakeFrameLink>(linkClass),
                     security::SecureSession(security::crypto::SymmetricKey(a), security::crypto::SymmetricKey(b)),
                     security::SecureSession(security::crypto::SymmetricKey(a), security::crypto::SymmetricKey(b))};
    protocol::HelloPayload hello;
    hello.deviceID = phone.id;
    hello.deviceName = phone.name;
    hello.deviceModel = "iPhone15,2";
    hello.channelPurpose = purpose;
    outcomes->insert_or_assign(
        result.link.get(),
        pairing::HostAuthenticator::Outcome(pairing::HostAuthenticator::Authenticated{
            hello, security::SecureSession(security::crypto::SymmetricKey(b), security::crypto::SymmetricKey(a)),
            phone.publicKey}));
    links.push_back(result.link);
    manager->handleConnection(nullptr, result.link, linkClass == protocol::LinkClass::relay ? result.link : nullptr);
    // Admission has been decided when connect returns, so callers can check the result without
    // running the timers themselves.
    timers.runUntilIdle();
    return result;
  }

  bool isConnected(const FakePhone& phone) const {
    for (const auto& peer : manager->connectedPeers())
      if (peer.id == phone.id) return true;
    return false;
  }

  std::string agentSocket = "/tmp/mactavrin-session-agent-" + protocol::Uuid::random().uuidString() + ".sock";
  support::CapturingLogSink log;
  boost::asio::io_context io;
  support::VirtualClock clock;
  // Built from io and clock, so it must be declared after both.
  support::VirtualTimers timers{io, clock};
  std::shared_ptr<session_doubles::MemoryTrustStore> trust = std::make_shared<session_doubles::MemoryTrustStore>();
  std::shared_ptr<session_doubles::RecordingRemoteAccess> access =
      std::make_shared<session_doubles::RecordingRemoteAccess>();
  std::shared_ptr<session_doubles::RecordingInput> input = std::make_shared<session_doubles::RecordingInput>();
  std::shared_ptr<session_doubles::FixedPushSources> pushes = std::make_shared<session_doubles::FixedPushSources>();
  std::shared_ptr<session_doubles::RecordingAnywhere> anywhere = std::make_shared<session_doubles::RecordingAnywhere>();
  std::shared_ptr<session_doubles::RecordingAgentAuthorizations> agent =
      std::make_shared<session_doubles::RecordingAgentAuthorizations>();
  std::shared_ptr<session_doubles::RecordingReview> review = std::make_shared<session_doubles::RecordingReview>();
  std::shared_ptr<Outcomes> outcomes = std::make_shared<Outcomes>();
  std::vector<std::shared_ptr<support::FakeFrameLink>> links;
  std::shared_ptr<session::HostSessionManager> manager;
};

}  // namespace session_test
