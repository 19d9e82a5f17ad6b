/*
 * Answers a phone's link request by signing one canonical message with two of the Mac's keys, then
 * packing the signatures with the Mac's Anywhere key and its version text.
 */
#include "anywhere/link_answer.hpp"

#include "anywhere/canonical.hpp"

namespace anywhere::AnywhereLinking {

std::string clipUTF8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // The text is longer than the limit here, so text[end] is in range. With "aé" (61 C3 A9) and
  // limit 2, text[2] is a continuation byte, so end drops to 1 and "a" remains.
  std::size_t end = limit;
  // Step back over continuation bytes to the start of the cut sequence.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::expected<protocol::AnywhereLinkResponsePayload, SigningFailed> respond(
    const protocol::AnywhereLinkRequestPayload& request, const MacContext& mac, const protocol::Uuid& phoneID,
    const protocol::Bytes& phoneIdentityKey) {
  const AnywhereCanonical::LinkSide macSide{mac.sorvellID, mac.identityKey.publicKeyRaw(),
                                            mac.anywhereKey.publicKeyRaw()};
  const AnywhereCanonical::LinkSide phoneSide{phoneID, phoneIdentityKey, request.phoneAnywhereKey};
  auto message = AnywhereCanonical::linkMessage(request.ownerID, request.nonce, macSide, phoneSide);
  // The role byte is last, so one buffer serves both signatures: it is appended here and
  // overwritten before the second signing.
  message.push_back(0x01);
  auto identitySignature = mac.identityKey.sign(message);
  message.back() = 0x02;
  auto anywhereSignature = mac.anywhereKey.sign(message);
  if (!identitySignature || !anywhereSignature) return std::unexpected(SigningFailed{});
  protocol::AnywhereLinkResponsePayload answer;
  answer.macAnywhereKey = mac.anywhereKey.publicKeyRaw();
  answer.identitySignature = std::move(*identitySignature);
  answer.anywhereSignature = std::move(*anywhereSignature);
  answer.appVersion = clipUTF8(mac.appVersion, protocol::AnywhereLinkResponsePayload::maxAppVersionBytes);
  return answer;
}

}  // namespace anywhere::AnywhereLinking
