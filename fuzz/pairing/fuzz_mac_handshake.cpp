// The Mac handshake fed what a phone controls: the authBegin, the session
// response and, behind a correct pairing code, the sealed identity.
#include <cstddef>
#include <cstdint>

#include "protocol/byte_codec.hpp"
#include "protocol/handshake_payloads.hpp"
#include "security/mac_handshake.hpp"
#include "security/security_v2.hpp"

namespace {

using namespace security;

// Bit 0 of the first byte picks one of two runs, each against a fresh MacHandshake. The session
// run decodes both phone messages from the input itself. The pairing run plays a correct phone up
// to the confirmed code, so that the fuzzed bytes arrive properly sealed at receivePhoneIdentity.
// A key pair made once per process is the Mac's identity in both.
const crypto::Ed25519PrivateKey& macKey() {
  static const auto key = crypto::Ed25519PrivateKey::generate();
  return key;
}

// The one flag answers both callbacks, so the phone is either known and trusted or neither. The
// lambdas copy the record and the flag, since the handshake calls them after this function has
// returned.
MacHandshake makeHandshake(protocol::LinkClass link, bool trusted, const protocol::Uuid& phone) {
  PairedDeviceRecord record;
  record.id = phone;
  record.publicKey = macKey().publicKeyRaw();
  return MacHandshake(
      protocol::Uuid{}, "Mac", "Linux", link, macKey(),
      [=](const protocol::Uuid&) -> std::optional<PairedDeviceRecord> {
        if (trusted) return record;
        return std::nullopt;
      },
      [=](const protocol::Uuid&) { return trusted; }, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  protocol::ByteView input(data + 1, size - 1);
  protocol::HelloPayload hello;
  hello.deviceID = protocol::Uuid::random();

  if (data[0] & 1) {
    // Session: a fuzzed authBegin, then the rest as the response.
    auto handshake = makeHandshake(protocol::LinkClass::relay, true, hello.deviceID);
    handshake.receiveHello(hello);
    protocol::ByteReader reader(input);
    auto begin = protocol::AuthBeginPayload::decode(reader);
    if (!begin) return 0;
    // The returned step is dropped, so completeSession is tried whatever begin answered.
    handshake.begin(*begin);
    // The response starts where the authBegin stopped: with 100 input bytes and 30 unread, it
    // begins at offset 70.
    auto rest = input.subspan(input.size() - reader.remaining());
    protocol::ByteReader responseReader(rest);
    if (auto response = protocol::SessionAuthResponsePayload::decode(responseReader)) {
      handshake.completeSession(response->signature, response->accountAssertion);
    }
    return 0;
  }

  // Pairing with the right code; the input is the identity plaintext.
  auto handshake = makeHandshake(protocol::LinkClass::lan, false, hello.deviceID);
  handshake.receiveHello(hello);
  auto ephemeral = crypto::X25519PrivateKey::generate();
  protocol::AuthBeginPayload begin;
  begin.intent = protocol::HandshakeIntent::pair;
  begin.ephemeralPublicKey = ephemeral.publicKeyRaw();
  auto step = handshake.begin(begin);
  auto* challenge = std::get_if<protocol::AuthChallengePayload>(&step);
  if (!challenge) __builtin_trap();
  // Must match the Mac's own transcript field by field, or the hash, and with it the confirm tag,
  // would differ and the trap below would fire. Fields not set here were not set in begin either.
  SecurityV2::Transcript t;
  t.mode = challenge->mode;
  t.phoneID = hello.deviceID;
  t.macID = protocol::Uuid{};
  t.macIdentityKey = macKey().publicKeyRaw();
  t.phoneEphemeral = begin.ephemeralPublicKey;
  t.macEphemeral = challenge->ephemeralPublicKey;
  t.nonce = challenge->nonce;
  auto hash = t.hash();
  auto secret = ephemeral.agree(challenge->ephemeralPublicKey);
  auto confirmKey = SecurityV2::pairingConfirmKey(secret->view(), hash, "123456");
  auto confirm = handshake.confirmPairing(SecurityV2::confirmTag(confirmKey.view(), SecurityV2::Role::phone, hash),
                                          "123456");
  if (!std::holds_alternative<MacHandshake::Confirmed>(confirm)) __builtin_trap();
  auto keys = SecurityV2::pairingTrafficKeys(secret->view(), hash, "123456");
  // The phone seals with phoneToMac, so that key comes first.
  SecureSession phone(std::move(keys.phoneToMac), std::move(keys.macToPhone));
  auto sealed = phone.seal(input);
  if (sealed) handshake.receivePhoneIdentity(*sealed);
  return 0;
}
