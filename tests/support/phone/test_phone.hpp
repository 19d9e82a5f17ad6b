#pragma once
// A phone for tests: speaks the phone's side of hello, session
// authentication, pairing and the sealed record layer over a real TCP
// connection to 127.0.0.1, one step at a time, so that a test can also send
// anything out of turn: wrong keys, replayed records, garbage, silence.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/phone/phone_crypto.hpp"
#include "protocol/message.hpp"
#include "protocol/uuid.hpp"
#include "security/crypto.hpp"

namespace phone {

using namespace std::chrono_literals;

// What a phone knows of a Mac it has paired with.
struct KnownMac {
  protocol::Uuid id;
  Bytes identityKey;  // raw Ed25519
};

class TestPhone {
 public:
  struct Identity {
    protocol::Uuid deviceID = protocol::Uuid::random();
    std::string name = "Test iPhone";
    std::string model = "iPhone15,2";
    security::crypto::Ed25519PrivateKey key = security::crypto::Ed25519PrivateKey::generate();
  };

  // How a session authentication should go wrong, if at all.
  enum class Signing { correct, macLabel, otherKey };

  struct SessionOptions {
    protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control;
    protocol::LinkClass phoneLink = protocol::LinkClass::remote;
    std::optional<protocol::Uuid> expectedMacID;  // the known Mac's when none
    Signing signing = Signing::correct;
    std::optional<Bytes> accountClaim;
    std::optional<Bytes> sealedAssertion;
    // The claim made from this account tag over the handshake's fresh key
    // (instead of `accountClaim`).
    std::optional<Bytes> claimAccountTag;
    // An account assertion, sealed by the phone for this handshake (instead
    // of `sealedAssertion`).
    std::optional<Bytes> accountAssertion;
  };

  struct PairingOptions {
    protocol::LinkClass phoneLink = protocol::LinkClass::lan;
    std::optional<Bytes> accountClaim;
    // Claims this account tag, the claim made over the exchange's own key.
    std::optional<Bytes> claimAccountTag;
    std::optional<Bytes> accountAssertion;
    std::chrono::milliseconds answerTimeout = 10s;
    // Stops once the challenge came: a phone that goes silent.
    bool silentAfterChallenge = false;
    // The code as the phone's user gives it once the Mac asked for it (read
    // from the Mac's screen, say); the code argument when unset.
    std::function<std::string()> codeAfterChallenge;
  };

  // What came back at each step; a missing step ended the exchange.
  struct Exchange {
    std::optional<protocol::HelloAckPayload> ack;
    std::optional<protocol::AuthChallengePayload> challenge;
    std::optional<protocol::PairingConfirmPayload> macConfirm;
    std::optional<protocol::AuthResultPayload> result;
    bool macSignatureValid = false;
    bool macConfirmValid = false;
    bool macIdentityValid = false;
    bool finishedValid = false;
    bool authenticated() const { return result && result->accepted && finishedValid; }
    std::string reason() const { return result && result->reason ? *result->reason : std::string(); }
  };

  static std::unique_ptr<TestPhone> connect(std::uint16_t port, Identity identity);
  // From a local address of this machine (IPv4 dotted) to 127.0.0.1.
  static std::unique_ptr<TestPhone> connect(std::uint16_t port, Identity identity, const std::string& from);
  static std::unique_ptr<TestPhone> connect(std::uint16_t port);
  // Through the fake relay (tests/support/relay): its phone port, then the
  // channel's name and a newline; from then on the bytes are the Mac's.
  static std::unique_ptr<TestPhone> connectThroughRelay(std::uint16_t relayPhonePort, Identity identity,
                                                        protocol::ChannelPurpose channel = protocol::ChannelPurpose::control);
  ~TestPhone();
  TestPhone(const TestPhone&) = delete;
  TestPhone& operator=(const TestPhone&) = delete;

  const Identity& identity() const { return identity_; }
  const Bytes& publicKey() const { return identity_.key.publicKeyRaw(); }

  // The wire, raw.
  bool sendMessage(const protocol::ProtocolMessage& message);
  bool sendBytes(ByteView bytes);
  // The next message that decodes; none on timeout or when the Mac closed.
  std::optional<protocol::ProtocolMessage> receive(std::chrono::milliseconds timeout = 5s);
  // True when the Mac closes the connection within the timeout (messages on
  // the way are read and dropped).
  bool waitForClose(std::chrono::milliseconds timeout = 5s);
  bool isClosed() const { return closed_; }
  void close();

  protocol::HelloPayload makeHello(protocol::ChannelPurpose purpose = protocol::ChannelPurpose::control) const;
  std::optional<protocol::HelloAckPayload> sayHello(const protocol::HelloPayload& hello);

  // hello, authBegin, the challenge's checks, the signed response, the result.
  Exchange authenticateSession(const KnownMac& mac, SessionOptions options);
  Exchange authenticateSession(const KnownMac& mac) { return authenticateSession(mac, SessionOptions{}); }
  // hello, authBegin (pair), then the code exchange once the challenge comes.
  Exchange pair(const std::string& code, PairingOptions options);
  Exchange pair(const std::string& code) { return pair(code, PairingOptions{}); }
  // A review pairing: the same exchange over the relay, with a review
  // window's eight-digit code and an account assertion in the identity.
  // With an account tag, the phone also claims that account, as a phone
  // pairing with a signed-in Mac must.
  Exchange reviewPair(const std::string& code, Bytes accountAssertion, std::optional<Bytes> claimAccountTag = {}) {
    PairingOptions options;
    options.phoneLink = protocol::LinkClass::relay;
    options.accountAssertion = std::move(accountAssertion);
    options.claimAccountTag = std::move(claimAccountTag);
    return pair(code, std::move(options));
  }

  // The record layer after a successful exchange.
  bool sendSealed(const protocol::ProtocolMessage& message);
  bool sendRecord(const protocol::SealedPayload& record);
  std::optional<protocol::ProtocolMessage> receiveSealed(std::chrono::milliseconds timeout = 5s);
  // Sends a sealed ping and waits for the Mac's pong of the same token,
  // passing over whatever else it sends meanwhile. The Mac handles a link's
  // messages in order, so its answer also says it has handled everything
  // sent before.
  bool answersPing(std::uint64_t token, std::chrono::milliseconds timeout = 10s);
  const std::vector<protocol::SealedPayload>& sentRecords() const { return sentRecords_; }
  RecordLayer& records() { return records_; }

 private:
  TestPhone(int fd, Identity identity) : fd_(fd), identity_(std::move(identity)) {}
  std::optional<protocol::ProtocolMessage> receiveKind(protocol::MessageKind kind, std::chrono::milliseconds timeout,
                                                       Exchange& exchange);
  bool readSome(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool closed_ = false;
  Identity identity_;
  Bytes buffer_;
  RecordLayer records_;
  std::vector<protocol::SealedPayload> sentRecords_;
};

}  // namespace phone
