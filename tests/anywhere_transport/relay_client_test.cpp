// The relay socket and the relay client against the fake relay over real
// TLS and WebSocket: the presence and accept handshakes the fake verifies,
// the refusals and protocol errors with their exact texts, the wss-only
// rule and the close code.
#include <gtest/gtest.h>

#include <filesystem>

#include "anywhere/control_plane.hpp"
#include "anywhere/relay_client.hpp"
#include "support/relay/relay_offers.hpp"
#include "anywhere/relay_socket.hpp"
#include "protocol/payloads/base64url.hpp"
#include "run_coroutine.hpp"
#include "support/relay/fake_relay.hpp"

namespace {

using namespace anywhere;
using namespace std::chrono_literals;
using anywhere_transport::runToEnd;
using Failure = RelayClient::Failure;
namespace asio = boost::asio;
namespace fs = std::filesystem;

// One io_context serves the client side, and it advances only while runToEnd or a pump runs it, so
// a test decides when sends, closes and replies make progress.
class RelayClientTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order. The comma expression creates the folder before relay_
  // receives its path, and relay_ exists before sockets_ asks it for the CA file.
  RelayClientTest()
      : folder_(fs::temp_directory_path() / ("relay-" + protocol::Uuid::random().uuidString())),
        relay_((fs::create_directories(folder_), folder_)),
        sockets_(beastRelaySockets(io_.get_executor(), relay_.caFile())) {
    // key_ is declared last but has its default initialiser, so it is already generated when this
    // body runs.
    relay_.trustMacKey(key_.publicKeyRaw());
  }
  ~RelayClientTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor. The
    // folder goes while relay_ still exists, because members are destroyed after this body.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // Gives null after a non-fatal failure, so a caller that dereferences the result asserts on it
  // first.
  std::shared_ptr<RelaySocket> open(const std::string& path) {
    auto socket = runToEnd(io_, sockets_(appendPathComponent(relay_.url(), path)));
    EXPECT_TRUE(socket) << socket.error().message();
    return socket ? *socket : nullptr;
  }

  // The audience and token ID come from the token itself, read locally before anything is sent. A
  // token passed here therefore needs readable claims even when the relay is meant to refuse it.
  RelayClient::Result<std::int64_t> announce(RelaySocket& socket, const std::string& token) {
    auto claims = RelayClient::readClaims(token);
    EXPECT_TRUE(claims);
    return runToEnd(io_, RelayClient::announcePresence(socket, token, key_, claims->audience, claims->tokenID));
  }

  fs::path folder_;
  asio::io_context io_;
  relay::FakeRelay relay_;
  RelaySocketFactory sockets_;
  security::crypto::Ed25519PrivateKey key_ = security::crypto::Ed25519PrivateKey::generate();
};

TEST_F(RelayClientTest, ThePresenceHandshakeProvesTheKeyAndTheSocketClosesWithCode1000) {
  auto socket = open("v1/mac");
  ASSERT_TRUE(socket);
  auto expires = announce(*socket, relay_.issueToken());
  ASSERT_TRUE(expires) << expires.error().description();
  EXPECT_EQ(*expires, 4102444800);
  EXPECT_EQ(relay_.verifiedProofs(), 1u);
  socket->close();
  // close() only starts the closing; io_ has to run before the relay can record the code.
  ASSERT_TRUE(anywhere_transport::pumpUntil(io_, [&] { return !relay_.macCloses().empty(); }));
  EXPECT_EQ(relay_.macCloses()[0].code, 1000);
  EXPECT_EQ(relay_.macCloses()[0].reason, "");
  // After its close nothing more goes out.
  auto late = runToEnd(io_, socket->sendText("{}"));
  EXPECT_FALSE(late);
}

TEST_F(RelayClientTest, RefusalsAndOutOfTurnMessagesGiveTheirExactFailures) {
  // 31 and 33 bytes lie one either side of the 32 that a nonce must have.
  const std::string shortNonce = protocol::base64URLEncode(protocol::Bytes(31, 1));
  const std::string longNonce = protocol::base64URLEncode(protocol::Bytes(33, 1));
  struct Case {
    std::string challenge;
    std::optional<std::string> ready;
    Failure expected;
  };
  // For a refusal the text is the relay's own code; for a protocol error it names what was wrong.
  // The array is valid JSON but no object, so it fails as "control". The 8,200-character nonce
  // also gives "control" and not "nonce": the message is rejected as a whole before its nonce is
  // judged.
  const Case cases[] = {
      {R"({"type":"error","code":"bad_token"})", {}, {Failure::Kind::refused, "bad_token", {}}},
      {R"({"type":"ready"})", {}, {Failure::Kind::protocolError, "expected challenge", {}}},
      {R"({"type":"challenge","nonce":")" + shortNonce + "\"}", {}, {Failure::Kind::protocolError, "nonce", {}}},
      {R"({"type":"challenge","nonce":")" + longNonce + "\"}", {}, {Failure::Kind::protocolError, "nonce", {}}},
      {R"({"type":"challenge","nonce":7})", {}, {Failure::Kind::protocolError, "nonce", {}}},
      {R"([1,2,3])", {}, {Failure::Kind::protocolError, "control", {}}},
      {R"({"type":"challenge","nonce":")" + std::string(8200, 'A') + "\"}", {},
       {Failure::Kind::protocolError, "control", {}}},
  };
  for (const auto& c : cases) {
    relay_.scriptChallenge(c.challenge);
    auto socket = open("v1/mac");
    ASSERT_TRUE(socket);
    // The relay's list of texts grows over all cases, so only the difference counts.
    const auto textsBefore = relay_.macTexts().size();
    auto result = announce(*socket, relay_.issueToken());
    ASSERT_FALSE(result) << c.challenge;
    EXPECT_EQ(result.error(), c.expected) << c.challenge << " gave " << result.error().description();
    socket->close();
    // No proof follows a bad nonce: only the hello went out.
    if (c.expected.text == "nonce") {
      // The predicate never holds, so this runs for the full 50 ms and gives a wrongly sent proof
      // time to arrive before the count.
      anywhere_transport::pumpUntil(io_, [] { return false; }, 50ms);
      EXPECT_EQ(relay_.macTexts().size(), textsBefore + 1);
    }
  }
  // A ready without expires_at, or with a text one, reads as 0.
  for (const char* ready : {R"({"type":"ready"})", R"({"type":"ready","expires_at":"soon"})"}) {
    // The last challenge scripted above was malformed, yet these handshakes must succeed, so a
    // scripted challenge may last for one connection only.
    relay_.scriptReady(ready);
    auto socket = open("v1/mac");
    auto result = announce(*socket, relay_.issueToken());
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(*result, 0);
    socket->close();
  }
  // A token the relay never issued.
  auto socket = open("v1/mac");
  // The claims of this token can be read, so announce gets as far as sending it and the refusal
  // comes from the relay.
  auto refused = announce(*socket, "a.eyJhdWQiOiJ4IiwianRpIjoiMTExMTExMTEtMjIyMi0zMzMzLTQ0NDQtNTU1NTU1NTU1NTU1In0.c");
  EXPECT_EQ(refused.error(), (Failure{Failure::Kind::refused, "bad_token", {}}));
}

TEST_F(RelayClientTest, OnlySecureAddressesAreDialled) {
  // Two wrong schemes, then two wss addresses that fail for another reason: one carries user
  // information, one has no host. All four give the same error.
  for (std::string url : {"ws://127.0.0.1:1/v1/mac", "https://127.0.0.1/", "wss://user@127.0.0.1/", "wss:///v1"}) {
    auto socket = runToEnd(io_, sockets_(url));
    ASSERT_FALSE(socket) << url;
    EXPECT_EQ(socket.error(), make_error_code(RelaySocketError::notSecureURL)) << url;
  }
  // The scheme matches in any case, the brackets of an IPv6 host are dropped, and the query stays
  // in the target.
  auto parsed = RelayURL::parse("WSS://[::1]:8443/base?x=1");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->host, "::1");
  EXPECT_EQ(parsed->port, 8443);
  EXPECT_EQ(parsed->target, "/base?x=1");
}

TEST_F(RelayClientTest, AServerOfAnotherAuthorityIsRefused) {
  // Its folder lies inside folder_, so the fixture's destructor removes it too.
  relay::FakeRelay stranger(folder_ / "stranger");
  auto trustingOther = beastRelaySockets(io_.get_executor(), relay_.caFile());
  auto socket = runToEnd(io_, trustingOther(appendPathComponent(stranger.url(), "v1/mac")));
  EXPECT_FALSE(socket);
}

TEST(RelayOffers, OffersAreReadOnlyWhenTheyHaveEveryMember) {
  const auto nonce = protocol::base64URLEncode(protocol::Bytes(32, 5));
  const std::string session = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
  auto offer = [&](nlohmann::json j) { return RelayClient::Incoming::fromControl(j); };
  auto good = offer({{"type", "incoming"}, {"channel", "video"}, {"session", session}, {"nonce", nonce}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->session, *protocol::Uuid::parse(session));
  // From here each offer differs from the good one in a single member: an unknown channel, a
  // session that is no UUID, a nonce of 16 bytes instead of 32, and another type.
  EXPECT_FALSE(offer({{"type", "incoming"}, {"channel", "audio"}, {"session", session}, {"nonce", nonce}}));
  EXPECT_FALSE(offer({{"type", "incoming"}, {"channel", "file"}, {"session", "nope"}, {"nonce", nonce}}));
  EXPECT_FALSE(offer({{"type", "incoming"}, {"channel", "file"}, {"session", session},
                      {"nonce", protocol::base64URLEncode(protocol::Bytes(16, 5))}}));
  EXPECT_FALSE(offer({{"type", "offer"}, {"channel", "file"}, {"session", session}, {"nonce", nonce}}));
  // Keys come out in sorted order, not in the order given, because nlohmann::json keeps objects
  // sorted by default.
  EXPECT_EQ(RelayClient::encodeControl({{"type", "hello"}, {"presence", "t"}}), R"({"presence":"t","type":"hello"})");
}

TEST_F(RelayClientTest, AnOfferBecomesARelayedLinkThatTheRelayJoinsAndOffersBeyondTheCapAreDropped) {
  // The final 2 is the cap on links that wait to be authenticated.
  auto service = std::make_shared<RelayOfferService>(RelayOfferService{
      io_.get_executor(), sockets_, relay_.url(), relay_.issueToken("aud-1"), key_, {}, 2});
  std::vector<std::shared_ptr<RelayFrameLink>> links;
  // Set before serving starts, so that no link can arrive without a receiver.
  service->onLink = [&](std::shared_ptr<RelayFrameLink> link) { links.push_back(std::move(link)); };
  auto serving = asio::co_spawn(io_, servePresenceOnce(service), asio::use_future);
  auto pump = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) io_.run_for(5ms);
    return done();
  };
  // Offers travel over the presence socket, so the handshake has to be complete first.
  ASSERT_TRUE(pump([&] { return relay_.verifiedProofs() == 1; }, 5s));
  for (int i = 0; i < 4; ++i) relay_.offer("control");
  ASSERT_TRUE(pump([&] { return relay_.joinedSessions() == 2; }, 5s));
  // Runs on after the second join, so that a third link let in by mistake would show in the counts
  // below.
  pump([] { return false; }, 200ms);
  // Two links wait to be authenticated; the other two offers were dropped.
  EXPECT_EQ(links.size(), 2u);
  EXPECT_EQ(relay_.verifiedAccepts(), 2u);
  auto events = links[0]->events();
  auto first = runToEnd(io_, events.pop());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, protocol::TransportEvent::Kind::ready);
  EXPECT_EQ(links[0]->declaredChannel(), "control");
  // Authenticating one makes room for one more.
  links[0]->liftPreAuthLimit();
  // links[1] still waits, so with links[0] authenticated this offer brings the waiting links back
  // to 2, which the cap allows.
  relay_.offer("file");
  ASSERT_TRUE(pump([&] { return links.size() == 3; }, 5s));
  EXPECT_EQ(links[2]->declaredChannel(), "file");

  // An error on the presence socket ends the connection.
  relay_.sendOnPresence(R"({"type":"error","code":"expired"})");
  ASSERT_TRUE(pump([&] { return serving.wait_for(0s) == std::future_status::ready; }, 5s));
  // After the handshake an error message ends as closed, whereas the same type of message in place
  // of a challenge gives refused.
  EXPECT_EQ(serving.get().kind, Failure::Kind::closed);
  for (auto& link : links) runToEnd(io_, link->close());
  // The closed links' tasks end on later turns; the fixture's end must not cut them off halfway.
  pump([] { return false; }, 300ms);
}

}  // namespace
