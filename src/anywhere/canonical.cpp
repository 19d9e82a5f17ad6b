/*
 * Assembles the byte strings that get signed. Each message function starts from begin and then
 * appends its fields through small helpers, with no state kept between calls. The order of the
 * append calls is the format itself, so moving, adding or resizing one changes the signed bytes
 * and breaks verification at a receiver that still uses the old layout. The device and review
 * window messages are signed in control_plane.cpp, which sends the same values as JSON beside the
 * signature.
 */
#include "anywhere/canonical.hpp"

#include "protocol/byte_codec.hpp"
#include "protocol/random.hpp"

namespace anywhere {

namespace AnywhereCanonical {

namespace {

void appendText(protocol::Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

void appendUuidBytes(protocol::Bytes& out, const protocol::Uuid& uuid) {
  out.insert(out.end(), uuid.bytes.begin(), uuid.bytes.end());
}

// Holds the place of an absent value so that later fields do not shift. The length of a present
// value is not checked here, so the caller supplies the full width.
void appendOrZeros(protocol::Bytes& out, protocol::ByteView bytes, std::size_t zeros) {
  if (bytes.empty()) out.insert(out.end(), zeros, std::uint8_t{0});
  else protocol::appendRaw(out, bytes);
}

void appendSide(protocol::Bytes& out, const LinkSide& side) {
  appendUuidBytes(out, side.sorvellID);
  protocol::appendRaw(out, side.identityKey);
  protocol::appendRaw(out, side.anywhereKey);
}

}  // namespace

protocol::Bytes begin(std::string_view label) {
  protocol::Bytes out;
  appendText(out, label);
  // Ends the label, so "ab" becomes 61 62 00 and the first field starts right after it.
  out.push_back(0x00);
  return out;
}

protocol::Bytes deviceRequestMessage(const protocol::Uuid& macCloudID, DeviceAction action,
                                     protocol::ByteView requestID, UnixSeconds iat, protocol::ByteView target) {
  auto out = begin("MacTavrin-Anywhere-DeviceRequest-v1");
  appendUuidBytes(out, macCloudID);
  // The enum's number is what gets signed: unlink writes 0x02. Renumbering DeviceAction changes
  // the message.
  protocol::appendUInt8(out, static_cast<std::uint8_t>(action));
  protocol::appendRaw(out, requestID);
  protocol::appendUInt64(out, iat);
  appendOrZeros(out, target, 32);
  return out;
}

protocol::Bytes reviewWindowMessage(const protocol::Uuid& macCloudID, protocol::ByteView secret, UnixSeconds expiresAt,
                                    protocol::ByteView requestID, UnixSeconds iat) {
  auto out = begin("MacTavrin-Anywhere-ReviewWindow-v1");
  appendUuidBytes(out, macCloudID);
  appendOrZeros(out, secret, 32);
  // With a 16-byte request id and a 32-byte or empty secret, 80 bytes follow the label: 16 + 32 +
  // 8 + 16 + 8.
  protocol::appendUInt64(out, expiresAt);
  protocol::appendRaw(out, requestID);
  protocol::appendUInt64(out, iat);
  return out;
}

protocol::Bytes reviewWindowStatusMessage(const protocol::Uuid& macCloudID, protocol::ByteView requestID,
                                          UnixSeconds iat) {
  auto out = begin("MacTavrin-Anywhere-ReviewWindowStatus-v1");
  appendUuidBytes(out, macCloudID);
  protocol::appendRaw(out, requestID);
  protocol::appendUInt64(out, iat);
  return out;
}

protocol::Bytes relayProofMessage(std::string_view audience, protocol::ByteView nonce, const protocol::Uuid& tokenID) {
  auto out = begin("MacTavrin-Anywhere-RelayProof-v1");
  appendText(out, audience);
  protocol::appendRaw(out, nonce);
  appendUuidBytes(out, tokenID);
  return out;
}

protocol::Bytes relayAcceptMessage(std::string_view audience, const protocol::Uuid& session, protocol::ByteView nonce) {
  auto out = begin("MacTavrin-Anywhere-RelayAccept-v1");
  appendText(out, audience);
  // The id goes before the nonce here, the reverse of relayProofMessage.
  appendUuidBytes(out, session);
  protocol::appendRaw(out, nonce);
  return out;
}

protocol::Bytes linkMessage(const protocol::Uuid& owner, protocol::ByteView nonce, const LinkSide& mac,
                            const LinkSide& phone) {
  auto out = begin("MacTavrin-Anywhere-Link-v1");
  appendUuidBytes(out, owner);
  protocol::appendRaw(out, nonce);
  // The Mac's side goes first whoever builds the message; swapping the two gives different bytes.
  appendSide(out, mac);
  appendSide(out, phone);
  protocol::appendUInt16(out, 2);
  return out;
}

}  // namespace AnywhereCanonical

protocol::Bytes randomData(std::size_t count) {
  protocol::Bytes out(count);
  // A count of 0 returns empty bytes without asking the random source.
  if (count > 0) protocol::secureRandomFill(out);
  return out;
}

}  // namespace anywhere
