#include "protocol/small_payloads.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "protocol/try.hpp"

namespace protocol {

void SelectDisplayPayload::encode(Bytes& out) const { appendUInt32(out, displayID); }

CodecResult<SelectDisplayPayload> SelectDisplayPayload::decode(ByteReader& reader) {
  HOST_TRY(auto id, reader.readUInt32());
  return SelectDisplayPayload{id};
}

void SessionAuthResponsePayload::encode(Bytes& out) const {
  appendLengthPrefixedData(out, signature);
  if (accountAssertion) appendLengthPrefixedData(out, *accountAssertion);
}

CodecResult<SessionAuthResponsePayload> SessionAuthResponsePayload::decode(ByteReader& reader) {
  SessionAuthResponsePayload payload;
  HOST_TRY(payload.signature, reader.readData());
  // Up to three stray bytes cannot hold a data field and are ignored.
  if (reader.remaining() >= 4) {
    HOST_TRY(auto assertion, reader.readData());
    payload.accountAssertion = std::move(assertion);
  }
  return payload;
}

void encodeDeltaPayload(Bytes& out, float deltaX, float deltaY, std::optional<std::uint64_t> sentNanos) {
  appendFloat32(out, deltaX);
  appendFloat32(out, deltaY);
  if (sentNanos) appendUInt64(out, *sentNanos);
}

namespace {
template <typename Payload>
CodecResult<Payload> decodeDelta(ByteReader& reader) {
  Payload payload;
  HOST_TRY(payload.deltaX, reader.readFloat32());
  HOST_TRY(payload.deltaY, reader.readFloat32());
  payload.sentNanos = reader.readOptionalTrailingUInt64();
  return payload;
}
}  // namespace

CodecResult<ScrollPayload> ScrollPayload::decode(ByteReader& reader) { return decodeDelta<ScrollPayload>(reader); }

CodecResult<MouseMoveRelativePayload> MouseMoveRelativePayload::decode(ByteReader& reader) {
  return decodeDelta<MouseMoveRelativePayload>(reader);
}

void ActivateApplicationPayload::encode(Bytes& out) const { appendLengthPrefixedString(out, bundleIdentifier); }

CodecResult<ActivateApplicationPayload> ActivateApplicationPayload::decode(ByteReader& reader) {
  HOST_TRY(auto identifier, reader.readString());
  return ActivateApplicationPayload{std::move(identifier)};
}

std::optional<RemoteAccessEndedPayload::Reason> RemoteAccessEndedPayload::reasonFromWireByte(std::uint8_t byte) {
  if (byte < 1 || byte > 3) return std::nullopt;
  return static_cast<Reason>(byte);
}

void RemoteAccessEndedPayload::encode(Bytes& out) const { appendUInt8(out, static_cast<std::uint8_t>(reason)); }

CodecResult<RemoteAccessEndedPayload> RemoteAccessEndedPayload::decode(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto reason = reasonFromWireByte(byte);
  if (!reason) return std::unexpected(ReadError::invalidEnumRawValue);
  return RemoteAccessEndedPayload{*reason};
}

void TextInputPayload::encode(Bytes& out) const { appendLengthPrefixedString(out, text); }

CodecResult<TextInputPayload> TextInputPayload::decode(ByteReader& reader) {
  HOST_TRY(auto text, reader.readString());
  return TextInputPayload{std::move(text)};
}

std::vector<std::string> TextInputPayload::chunks(std::string_view text, std::size_t maxUTF16Length) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));

  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));

  icu::UnicodeString current;
  auto flush = [&] {
    if (current.isEmpty()) return;
    std::string piece;
    current.toUTF8String(piece);
    pieces.push_back(std::move(piece));
    current.remove();
  };
  auto add = [&](std::int32_t start, std::int32_t end) {
    auto length = static_cast<std::size_t>(end - start);
    if (!current.isEmpty() && static_cast<std::size_t>(current.length()) + length > maxUTF16Length) flush();
    current.append(unicode, start, end - start);
  };

  if (U_FAILURE(status) || !characters) {
    // Without break data, fall back to code points, which still never
    // splits a surrogate pair.
    for (std::int32_t i = 0; i < unicode.length();) {
      std::int32_t next = unicode.moveIndex32(i, 1);
      add(i, next);
      i = next;
    }
  } else {
    characters->setText(unicode);
    std::int32_t start = characters->first();
    for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) {
      add(start, end);
      start = end;
    }
  }
  flush();
  return pieces;
}

void PhoneTimelinePayload::encode(Bytes& out) const { appendLengthPrefixedString(out, line); }

CodecResult<PhoneTimelinePayload> PhoneTimelinePayload::decode(ByteReader& reader) {
  HOST_TRY(auto text, reader.readString());
  return PhoneTimelinePayload{sanitizedLine(text)};
}

std::string PhoneTimelinePayload::sanitizedLine(std::string_view text) {
  std::string kept;
  kept.reserve(std::min(text.size(), maxLineScalars));
  for (char c : text) {
    if (kept.size() >= maxLineScalars) break;
    auto byte = static_cast<unsigned char>(c);
    // Every byte of a non-ASCII scalar is 0x80 or above, so dropping those
    // bytes drops exactly the non-ASCII scalars.
    bool keep = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
                byte == '_' || byte == '=' || byte == '.' || byte == '-' || byte == '+' || byte == ' ';
    if (keep) kept.push_back(c);
  }
  return kept;
}

void SealedPayload::encode(Bytes& out) const {
  appendUInt64(out, counter);
  appendLengthPrefixedData(out, combined);
}

CodecResult<SealedPayload> SealedPayload::decode(ByteReader& reader) {
  SealedPayload payload;
  HOST_TRY(payload.counter, reader.readUInt64());
  HOST_TRY(payload.combined, reader.readData());
  return payload;
}

void PairingConfirmPayload::encode(Bytes& out) const { appendLengthPrefixedData(out, confirmTag); }

CodecResult<PairingConfirmPayload> PairingConfirmPayload::decode(ByteReader& reader) {
  HOST_TRY(auto tag, reader.readData());
  return PairingConfirmPayload{std::move(tag)};
}

void MouseMovePayload::encode(Bytes& out) const {
  appendNormalizedPoint(out, position);
}

CodecResult<MouseMovePayload> MouseMovePayload::decode(ByteReader& reader) {
  HOST_TRY(auto position, readNormalizedPoint(reader));
  return MouseMovePayload{position};
}

void ClipboardPayload::encode(Bytes& out) const { appendLengthPrefixedString(out, text); }

CodecResult<ClipboardPayload> ClipboardPayload::decode(ByteReader& reader) {
  HOST_TRY(auto text, reader.readString());
  return ClipboardPayload{std::move(text)};
}

void QualityPreferencePayload::encode(Bytes& out) const { appendUInt8(out, static_cast<std::uint8_t>(profile)); }

CodecResult<QualityPreferencePayload> QualityPreferencePayload::decode(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  if (byte < 1 || byte > 4) return std::unexpected(ReadError::invalidEnumRawValue);
  return QualityPreferencePayload{static_cast<Profile>(byte)};
}

}  // namespace protocol
