/*
 * Rebuilds the phone's half of the handshake mathematics and the record encryption that follows.
 * The transcript is serialised and hashed, and that hash salts the HKDF calls that turn the shared
 * secret into tags and traffic keys; RecordLayer then seals and opens with those keys. Labels,
 * field order and prefix widths must match the Mac's exactly, since a difference shows up only as
 * tags or records that fail.
 */
#include "support/phone/phone_crypto.hpp"

#include "protocol/byte_codec.hpp"

namespace phone {

namespace crypto = security::crypto;

namespace {

// Writes a big-endian 32-bit length before the bytes, so neighbouring fields cannot run into each
// other: AA BB CC becomes 00 00 00 03 AA BB CC.
void u32Data(Bytes& out, ByteView bytes) {
  auto n = static_cast<std::uint32_t>(bytes.size());
  out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void u32Text(Bytes& out, std::string_view text) {
  u32Data(out, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Uses a two-byte length, unlike u32Text: a text of 36 characters starts with 00 24.
void u16Text(Bytes& out, const std::string& text) {
  auto n = static_cast<std::uint16_t>(text.size());
  out.push_back(std::uint8_t(n >> 8));
  out.push_back(std::uint8_t(n));
  out.insert(out.end(), text.begin(), text.end());
}

ByteView textBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Big-endian, filled from the last byte backwards: 258 gives six zero bytes, then 01 02.
std::array<std::uint8_t, 8> counterBytes(std::uint64_t counter) {
  std::array<std::uint8_t, 8> out{};
  for (int i = 7; i >= 0; --i) {
    out[std::size_t(i)] = std::uint8_t(counter);
    counter >>= 8;
  }
  return out;
}

}  // namespace

// An empty key still writes its four length bytes, so pairing mode, which has no phone identity
// key, keeps the same layout.
Bytes transcriptBytes(const TranscriptInputs& in) {
  Bytes out;
  u32Text(out, "Sorvell-Handshake-v2");
  out.push_back(0x00);
  out.push_back(0x02);
  out.push_back(in.mode);
  out.push_back(in.purpose);
  u16Text(out, in.phoneID.uuidString());
  u16Text(out, in.macID.uuidString());
  out.push_back(in.phoneLink);
  out.push_back(in.macLink);
  u32Data(out, in.phoneIdentityKey);
  u32Data(out, in.macIdentityKey);
  u32Data(out, in.phoneEphemeral);
  u32Data(out, in.macEphemeral);
  u32Data(out, in.nonce);
  // Without a claim nothing is written, not even a zero length, so a claim that is present but
  // empty gives a different hash from no claim.
  if (in.accountClaim) {
    u32Text(out, "Tavrin-AccountClaim-v1");
    u32Data(out, *in.accountClaim);
  }
  return out;
}

Bytes transcriptHash(const TranscriptInputs& inputs) { return crypto::sha256(transcriptBytes(inputs)); }

Bytes derive(ByteView secret, ByteView salt, std::string_view label) {
  return crypto::hkdfSha256(secret, salt, textBytes(label), 32).copyBytes();
}

Bytes tag(ByteView key, std::string_view label, ByteView data) {
  return crypto::hmacSha256(key, {textBytes(label), data});
}

Bytes labelled(std::string_view label, ByteView hash) {
  Bytes out(label.begin(), label.end());
  out.insert(out.end(), hash.begin(), hash.end());
  return out;
}

// The finished value takes two steps: a key derived with the hash as salt, then a tag over that
// same hash. Send and receive are named from the phone's side.
SessionSchedule sessionSchedule(ByteView secret, ByteView hash) {
  SessionSchedule s;
  auto finishedKey = derive(secret, hash, "Sorvell-v2 mac-finished");
  s.finished = tag(finishedKey, "Sorvell-v2 mac-finished", hash);
  s.keys.send = derive(secret, hash, "Sorvell-v2 traffic phone-to-mac");
  s.keys.receive = derive(secret, hash, "Sorvell-v2 traffic mac-to-phone");
  return s;
}

// The code is part of the derivation labels, so a wrong code changes the confirm key and both
// traffic keys. The mismatch first shows in the confirm tags.
PairingSchedule pairingSchedule(ByteView secret, ByteView hash, std::string_view code) {
  PairingSchedule s;
  const std::string c(code);
  s.confirmKey = derive(secret, hash, "Sorvell-v2 pairing-confirm|" + c);
  s.phoneConfirm = tag(s.confirmKey, "Sorvell-v2 phone-confirm", hash);
  s.macConfirm = tag(s.confirmKey, "Sorvell-v2 mac-confirm", hash);
  s.keys.send = derive(secret, hash, "Sorvell-v2 pairing-traffic phone-to-mac|" + c);
  s.keys.receive = derive(secret, hash, "Sorvell-v2 pairing-traffic mac-to-phone|" + c);
  return s;
}

// Adds both identity keys to the transcript hash, which in pairing does not yet cover the phone's
// key.
Bytes bindingHash(ByteView hash, ByteView phoneKey, ByteView macKey) {
  Bytes input(hash.begin(), hash.end());
  u32Data(input, phoneKey);
  u32Data(input, macKey);
  return crypto::sha256(input);
}

Bytes pairingFinished(ByteView secret, ByteView binding, std::string_view code) {
  auto key = derive(secret, binding, "Sorvell-v2 pairing-finished|" + std::string(code));
  return tag(key, "Sorvell-v2 mac-finished", binding);
}

// The counter is raised before use, so the first record carries 1, the value a fresh receiver
// expects.
protocol::SealedPayload RecordLayer::seal(ByteView plaintext) {
  return sealWithCounter(plaintext, ++sendCounter_);
}

// If sealing fails, the record keeps its counter but has an empty body.
protocol::SealedPayload RecordLayer::sealWithCounter(ByteView plaintext, std::uint64_t counter) const {
  auto aad = counterBytes(counter);
  auto combined = crypto::aesGcmSeal(keys_.send, plaintext, aad);
  return {counter, combined ? *combined : Bytes{}};
}

// After record 4, a counter of 4 or less is a replay, 5 is tried, and 6 is out of order.
std::expected<Bytes, RecordLayer::OpenError> RecordLayer::open(const protocol::SealedPayload& record) {
  if (record.counter <= receivedCounter_) return std::unexpected(OpenError::replay);
  if (record.counter != receivedCounter_ + 1) return std::unexpected(OpenError::outOfOrder);
  auto aad = counterBytes(record.counter);
  auto plain = crypto::aesGcmOpen(keys_.receive, record.combined, aad);
  if (!plain) return std::unexpected(OpenError::invalid);
  // Moves on only after a successful open, so a damaged record leaves the layer still expecting
  // the same counter.
  receivedCounter_ = record.counter;
  return *plain;
}

}  // namespace phone
