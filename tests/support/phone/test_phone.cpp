/*
 * Acts as a phone on one loopback TCP connection, built in layers. sendBytes and readSome move raw
 * bytes, receive cuts frames out of `buffer_`, and the sealed calls pass messages through
 * `records_`. authenticateSession or pair has to run first, because they put the negotiated keys
 * into `records_`. Both fill an Exchange step by step and return early when a step fails, so its
 * empty fields show how far the handshake came.
 */
#include "support/phone/test_phone.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "protocol/byte_codec.hpp"
#include "protocol/frame.hpp"

namespace phone {

using protocol::MessageKind;
using protocol::ProtocolMessage;
namespace crypto = security::crypto;

namespace {

std::uint8_t wire(protocol::LinkClass link) { return static_cast<std::uint8_t>(link); }

// One deadline is shared by all the reads of a call, so unrelated messages cannot extend the wait.
std::chrono::steady_clock::time_point deadlineAfter(std::chrono::milliseconds timeout) {
  return std::chrono::steady_clock::now() + timeout;
}

// Never negative, because poll takes a negative timeout as waiting without end. At zero it still
// picks up data that has already arrived.
std::chrono::milliseconds left(std::chrono::steady_clock::time_point deadline) {
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return remaining.count() < 0 ? std::chrono::milliseconds(0) : remaining;
}

}  // namespace

std::unique_ptr<TestPhone> TestPhone::connect(std::uint16_t port, Identity identity) {
  return connect(port, std::move(identity), std::string());
}

// A non-empty `from` is the IPv4 address to connect from; its port stays 0, so the system picks
// one. Each failure after the socket is opened closes it before returning nullptr.
std::unique_ptr<TestPhone> TestPhone::connect(std::uint16_t port, Identity identity, const std::string& from) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (!from.empty()) {
    sockaddr_in source{};
    source.sin_family = AF_INET;
    if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
      ::close(fd);
      return nullptr;
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return nullptr;
  }
  // Turns off Nagle's algorithm, so small handshake messages leave at once instead of waiting to
  // be merged.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // The TestPhone owns the descriptor from here on, and its destructor closes it.
  return std::unique_ptr<TestPhone>(new TestPhone(fd, std::move(identity)));
}

std::unique_ptr<TestPhone> TestPhone::connect(std::uint16_t port) { return connect(port, Identity{}); }

// The channel's name and a newline go out as plain bytes before any frame. If that write fails,
// the phone is destroyed and its socket closed with it.
std::unique_ptr<TestPhone> TestPhone::connectThroughRelay(std::uint16_t relayPhonePort, Identity identity,
                                                          protocol::ChannelPurpose channel) {
  auto phone = connect(relayPhonePort, std::move(identity));
  if (!phone) return nullptr;
  const std::string line = std::string(protocol::describe(channel)) + "\n";
  if (!phone->sendBytes(protocol::asBytes(line))) return nullptr;
  return phone;
}

TestPhone::~TestPhone() { close(); }

// May be called repeatedly: resetting `fd_` prevents a second close from hitting a descriptor
// number that was reused. `buffer_` is kept, so complete frames already read can still be
// received.
void TestPhone::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  closed_ = true;
}

// send may take only part of the data, so the loop continues from `sent` and retries after an
// interruption. MSG_NOSIGNAL makes a broken connection an error return instead of a SIGPIPE that
// would end the process. After false, part of the bytes may already be out.
bool TestPhone::sendBytes(ByteView bytes) {
  if (fd_ < 0) return false;
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += std::size_t(n);
  }
  return true;
}

bool TestPhone::sendMessage(const ProtocolMessage& message) { return sendBytes(message.encodeFrame()); }

// Does at most one poll and one recv. False covers both a quiet socket and a lost one; `closed_`
// tells callers which it was.
bool TestPhone::readSome(std::chrono::milliseconds timeout) {
  if (fd_ < 0 || closed_) return false;
  pollfd p{fd_, POLLIN, 0};
  int ready = ::poll(&p, 1, int(timeout.count()));
  if (ready <= 0) return false;
  std::uint8_t chunk[65536];
  auto n = ::recv(fd_, chunk, sizeof chunk, 0);
  // Zero is the peer's orderly close, a negative value an error; both count as closed. The
  // descriptor itself stays open until close().
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.insert(buffer_.end(), chunk, chunk + n);
  return true;
}

// A frame is a four-byte length followed by that many body bytes, the length not counting itself:
// a length of 2 needs 6 bytes in the buffer. Bodies that do not decode are dropped and the search
// goes on.
std::optional<ProtocolMessage> TestPhone::receive(std::chrono::milliseconds timeout) {
  auto deadline = deadlineAfter(timeout);
  for (;;) {
    while (buffer_.size() >= 4) {
      protocol::ByteReader reader(buffer_);
      auto length = *reader.readUInt32();
      // An incomplete frame stays in the buffer until more bytes arrive.
      if (buffer_.size() < 4 + std::size_t(length)) break;
      Bytes body(buffer_.begin() + 4, buffer_.begin() + 4 + std::ptrdiff_t(length));
      // Removed before decoding, so a body that fails to decode is not met again on the next turn.
      buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + std::ptrdiff_t(length));
      if (auto message = ProtocolMessage::decode(body)) return std::move(*message);
    }
    // Reached only when the buffer holds no complete frame, so messages that came just before the
    // peer closed are still delivered.
    if (closed_ || !readSome(left(deadline))) return std::nullopt;
  }
}

// Reads and throws away whatever arrives, so messages still unread are lost to later calls.
// readSome also returns false on closing, hence the second look at `closed_` to tell that from a
// timeout.
bool TestPhone::waitForClose(std::chrono::milliseconds timeout) {
  auto deadline = deadlineAfter(timeout);
  while (!closed_) {
    if (!readSome(left(deadline)) && !closed_) return false;
    buffer_.clear();
  }
  return true;
}

protocol::HelloPayload TestPhone::makeHello(protocol::ChannelPurpose purpose) const {
  protocol::HelloPayload hello;
  hello.protocolVersion = protocol::currentProtocolVersion;
  hello.deviceID = identity_.deviceID;
  hello.deviceName = identity_.name;
  hello.deviceModel = identity_.model;
  hello.deviceKind = protocol::DeviceKind::iPhone;
  hello.channelPurpose = purpose;
  return hello;
}

// Other messages arriving within the five seconds are dropped. A refusing ack is returned as well,
// so callers must look at `accepted`.
std::optional<protocol::HelloAckPayload> TestPhone::sayHello(const protocol::HelloPayload& hello) {
  if (!sendMessage(ProtocolMessage::hello(hello))) return std::nullopt;
  auto deadline = deadlineAfter(5s);
  while (auto message = receive(left(deadline))) {
    if (auto* ack = message->payloadAs<protocol::HelloAckPayload>()) return *ack;
  }
  return std::nullopt;
}

// An authResult that arrives in place of the wanted kind ends the wait and is kept in
// `exchange.result`, so a refusal in the middle of a handshake is reported at once and not as a
// timeout. If authResult is itself the wanted kind, the first test returns it and the caller
// stores it.
std::optional<ProtocolMessage> TestPhone::receiveKind(MessageKind kind, std::chrono::milliseconds timeout,
                                                      Exchange& exchange) {
  auto deadline = deadlineAfter(timeout);
  while (auto message = receive(left(deadline))) {
    if (message->kind == kind) return message;
    if (auto* result = message->payloadAs<protocol::AuthResultPayload>()) {
      exchange.result = *result;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// The validity flags are recorded and do not steer the flow: the exchange goes on after a bad Mac
// signature, so the caller has to check them.
TestPhone::Exchange TestPhone::authenticateSession(const KnownMac& mac, SessionOptions options) {
  Exchange exchange;
  auto hello = makeHello(options.purpose);
  exchange.ack = sayHello(hello);
  if (!exchange.ack || !exchange.ack->accepted) return exchange;

  auto ephemeral = crypto::X25519PrivateKey::generate();
  protocol::AuthBeginPayload begin;
  begin.intent = protocol::HandshakeIntent::session;
  // An override here also enters the transcript below, so the phone's hash agrees with what it
  // sent.
  begin.expectedMacID = options.expectedMacID.value_or(mac.id);
  begin.phoneLink = options.phoneLink;
  begin.ephemeralPublicKey = ephemeral.publicKeyRaw();
  begin.accountClaim = options.accountClaim;
  // Takes precedence over a ready-made claim. The tag covers this handshake's ephemeral key, so it
  // can only be computed once that key exists.
  if (options.claimAccountTag)
    begin.accountClaim = tag(*options.claimAccountTag, "Tavrin-AccountClaim-v1", begin.ephemeralPublicKey);
  sendMessage(ProtocolMessage::authBegin(begin));

  auto challengeMessage = receiveKind(MessageKind::authChallenge, 5s, exchange);
  if (!challengeMessage) return exchange;
  exchange.challenge = *challengeMessage->payloadAs<protocol::AuthChallengePayload>();
  const auto& challenge = *exchange.challenge;

  // Mixes what the phone sent with what the challenge returned. Mode, Mac link, Mac ephemeral key
  // and nonce come from the challenge; the identity key is the one already known, not one offered
  // now.
  TranscriptInputs inputs;
  inputs.mode = static_cast<std::uint8_t>(challenge.mode);
  inputs.purpose = static_cast<std::uint8_t>(hello.channelPurpose);
  inputs.phoneID = identity_.deviceID;
  inputs.macID = begin.expectedMacID;
  inputs.phoneLink = wire(begin.phoneLink);
  inputs.macLink = wire(challenge.macLink);
  inputs.phoneIdentityKey = publicKey();
  inputs.macIdentityKey = mac.identityKey;
  inputs.phoneEphemeral = begin.ephemeralPublicKey;
  inputs.macEphemeral = challenge.ephemeralPublicKey;
  inputs.nonce = challenge.nonce;
  inputs.accountClaim = begin.accountClaim;
  const auto hash = transcriptHash(inputs);

  if (auto macKey = crypto::Ed25519PublicKey::fromRaw(mac.identityKey)) {
    exchange.macSignatureValid = macKey->verify(challenge.signature, labelled("Sorvell-v2 mac-signature", hash));
  }
  // Without a shared secret no response is sent, and the exchange ends with the challenge as its
  // last entry.
  auto secret = ephemeral.agree(challenge.ephemeralPublicKey);
  if (!secret) return exchange;

  protocol::SessionAuthResponsePayload response;
  // Two of the choices are wrong on purpose, each in one respect: macLabel signs the right hash
  // with the right key under the Mac's label, and otherKey uses the right label with a key made on
  // the spot.
  switch (options.signing) {
    case Signing::correct:
      response.signature = *identity_.key.sign(labelled("Sorvell-v2 phone-signature", hash));
      break;
    case Signing::macLabel:
      response.signature = *identity_.key.sign(labelled("Sorvell-v2 mac-signature", hash));
      break;
    case Signing::otherKey:
      response.signature = *crypto::Ed25519PrivateKey::generate().sign(labelled("Sorvell-v2 phone-signature", hash));
      break;
  }
  // A ready-sealed assertion goes out unchanged unless a plain one is given and sealed below. That
  // one uses a key derived from the shared secret, with the transcript hash as authenticated data,
  // which ties it to this handshake.
  response.accountAssertion = options.sealedAssertion;
  if (options.accountAssertion) {
    auto key = derive(secret->view(), hash, "Sorvell-v2 account-assertion");
    if (auto sealed = crypto::aesGcmSeal(key, *options.accountAssertion, hash)) response.accountAssertion = *sealed;
  }
  sendMessage(ProtocolMessage::sessionAuthResponse(response));

  auto resultMessage = receiveKind(MessageKind::authResult, 5s, exchange);
  if (resultMessage) exchange.result = *resultMessage->payloadAs<protocol::AuthResultPayload>();
  // The new record layer starts with both counters at zero and replaces any earlier one; a refused
  // session leaves `records_` as it was.
  if (exchange.result && exchange.result->accepted) {
    auto schedule = sessionSchedule(secret->view(), hash);
    exchange.finishedValid = crypto::constantTimeEqual(schedule.finished, exchange.result->finished);
    records_ = RecordLayer(schedule.keys);
  }
  return exchange;
}

// The phone knows nothing of the Mac beforehand: the identifier comes from the ack and the
// identity key from the challenge. The code both sides mix into their keys links that key to the
// Mac showing the code.
TestPhone::Exchange TestPhone::pair(const std::string& givenCode, PairingOptions options) {
  Exchange exchange;
  auto hello = makeHello(protocol::ChannelPurpose::control);
  exchange.ack = sayHello(hello);
  if (!exchange.ack || !exchange.ack->accepted) return exchange;
  const auto macID = exchange.ack->deviceID;

  auto ephemeral = crypto::X25519PrivateKey::generate();
  protocol::AuthBeginPayload begin;
  begin.intent = protocol::HandshakeIntent::pair;
  begin.expectedMacID = macID;
  begin.phoneLink = options.phoneLink;
  begin.ephemeralPublicKey = ephemeral.publicKeyRaw();
  begin.accountClaim = options.accountClaim;
  if (options.claimAccountTag)
    begin.accountClaim = tag(*options.claimAccountTag, "Tavrin-AccountClaim-v1", begin.ephemeralPublicKey);
  sendMessage(ProtocolMessage::authBegin(begin));

  // The only wait in this method whose length the caller chooses; the others are fixed at five
  // seconds.
  auto challengeMessage = receiveKind(MessageKind::authChallenge, options.answerTimeout, exchange);
  if (!challengeMessage) return exchange;
  exchange.challenge = *challengeMessage->payloadAs<protocol::AuthChallengePayload>();
  // Stops with the connection still open and the challenge recorded, leaving the Mac without a
  // confirmation.
  if (options.silentAfterChallenge) return exchange;
  const auto& challenge = *exchange.challenge;
  // The callback runs only once the challenge is in, so a code that becomes known after the call
  // began can still be used.
  const std::string code = options.codeAfterChallenge ? options.codeAfterChallenge() : givenCode;

  // The phone's identity key is left empty here, as it has not been sent yet; it is covered later
  // through bindingHash.
  TranscriptInputs inputs;
  inputs.mode = static_cast<std::uint8_t>(challenge.mode);
  inputs.purpose = static_cast<std::uint8_t>(hello.channelPurpose);
  inputs.phoneID = identity_.deviceID;
  inputs.macID = macID;
  inputs.phoneLink = wire(begin.phoneLink);
  inputs.macLink = wire(challenge.macLink);
  inputs.macIdentityKey = challenge.macIdentityKey;
  inputs.phoneEphemeral = begin.ephemeralPublicKey;
  inputs.macEphemeral = challenge.ephemeralPublicKey;
  inputs.nonce = challenge.nonce;
  inputs.accountClaim = begin.accountClaim;
  const auto hash = transcriptHash(inputs);
  if (auto macKey = crypto::Ed25519PublicKey::fromRaw(challenge.macIdentityKey)) {
    exchange.macSignatureValid =
        macKey->verify(challenge.signature, labelled("Sorvell-v2 mac-pairing-signature", hash));
  }
  auto secret = ephemeral.agree(challenge.ephemeralPublicKey);
  if (!secret) return exchange;
  auto schedule = pairingSchedule(secret->view(), hash, code);

  // The phone's tag goes out first. Both tags share a key but have different labels, so a Mac that
  // merely echoed this one would not match `macConfirm`.
  sendMessage(ProtocolMessage::pairingConfirm(protocol::PairingConfirmPayload{schedule.phoneConfirm}));
  auto confirmMessage = receiveKind(MessageKind::pairingConfirm, 5s, exchange);
  if (!confirmMessage) return exchange;
  exchange.macConfirm = *confirmMessage->payloadAs<protocol::PairingConfirmPayload>();
  exchange.macConfirmValid = crypto::constantTimeEqual(schedule.macConfirm, exchange.macConfirm->confirmTag);

  auto identityMessage = receiveKind(MessageKind::identityExchange, 5s, exchange);
  if (!identityMessage) return exchange;
  // The keys are needed before the final result, because the identities already travel sealed. The
  // Mac's identity must therefore be its record number 1.
  records_ = RecordLayer(schedule.keys);
  if (auto plain = records_.open(*identityMessage->payloadAs<protocol::SealedPayload>())) {
    protocol::ByteReader reader(*plain);
    auto key = reader.readData();
    auto name = reader.readString();
    auto model = reader.readString();
    // The sealed key must equal the one from the challenge, so the key that signed the challenge
    // and the one delivered under the code are the same.
    exchange.macIdentityValid = key && name && model && *key == challenge.macIdentityKey;
  }

  // Key, name, model: the same order in which the Mac's identity was read above. The assertion
  // comes last and is left out altogether when absent.
  Bytes identity;
  protocol::appendLengthPrefixedData(identity, publicKey());
  protocol::appendLengthPrefixedString(identity, identity_.name);
  protocol::appendLengthPrefixedString(identity, identity_.model);
  if (options.accountAssertion) protocol::appendLengthPrefixedData(identity, *options.accountAssertion);
  // This uses up send counter 1, so the first sendSealed after pairing carries 2. It bypasses
  // sendSealed and is not added to `sentRecords_`.
  sendMessage(ProtocolMessage::identityExchange(records_.seal(identity)));

  auto resultMessage = receiveKind(MessageKind::authResult, 5s, exchange);
  if (resultMessage) exchange.result = *resultMessage->payloadAs<protocol::AuthResultPayload>();
  if (exchange.result && exchange.result->accepted) {
    // The finished value is checked against the hash that includes both identity keys, so it also
    // confirms that the Mac took in the phone's key.
    auto binding = bindingHash(hash, publicKey(), challenge.macIdentityKey);
    exchange.finishedValid =
        crypto::constantTimeEqual(pairingFinished(secret->view(), binding, code), exchange.result->finished);
  }
  return exchange;
}

// Sends the record exactly as given and leaves the counters alone, so a stored record can be sent
// again or one sealed under a chosen counter tried.
bool TestPhone::sendRecord(const protocol::SealedPayload& record) {
  return sendMessage(ProtocolMessage::secureEnvelope(record));
}

// The record is stored and the counter raised before the write, so both remain even when sending
// fails.
bool TestPhone::sendSealed(const ProtocolMessage& message) {
  auto record = records_.seal(message.encodedBody());
  sentRecords_.push_back(record);
  return sendRecord(record);
}

// Messages outside a secure envelope are skipped, but a record that does not open, or whose
// content does not decode, ends the call at once. That returns the same nullopt as a timeout, and
// the offending message is already consumed.
std::optional<ProtocolMessage> TestPhone::receiveSealed(std::chrono::milliseconds timeout) {
  auto deadline = deadlineAfter(timeout);
  while (auto message = receive(left(deadline))) {
    auto* record = message->payloadAs<protocol::SealedPayload>();
    // The payload type alone is not enough, since identityExchange carries a SealedPayload too.
    if (message->kind != MessageKind::secureEnvelope || !record) continue;
    auto plain = records_.open(*record);
    if (!plain) return std::nullopt;
    auto inner = ProtocolMessage::decode(*plain);
    if (!inner) return std::nullopt;
    return std::move(*inner);
  }
  return std::nullopt;
}

// Sealed messages that arrive before the matching pong are read and dropped, as are pongs with
// another token.
bool TestPhone::answersPing(std::uint64_t token, std::chrono::milliseconds timeout) {
  if (!sendSealed(ProtocolMessage::ping(token))) return false;
  const auto deadline = deadlineAfter(timeout);
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    // Slices of at most 500 ms let the loop notice a closed connection, and the minimum keeps the
    // last slice within the deadline.
    const auto message = receiveSealed(std::min(left(deadline), std::chrono::milliseconds(500)));
    if (!message || message->kind != MessageKind::pong) continue;
    if (const auto* answered = message->payloadAs<std::uint64_t>(); answered && *answered == token) return true;
  }
  return false;
}

}  // namespace phone
