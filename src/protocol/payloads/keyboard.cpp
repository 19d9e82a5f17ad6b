/*
 * Encodes and decodes single key events, the sequenced keyboard stream and its acknowledgements. A
 * stream item and its acknowledgement both open with stream and sequence, followed by a kind byte
 * that tells decode which variant alternative comes next and how to read it. An unknown kind is an
 * error, because nothing says how the bytes behind it are laid out.
 */
#include "protocol/payloads/keyboard.hpp"

#include "protocol/payloads/codec_support.hpp"

namespace protocol {
namespace {

// Kept apart from the variant's index, which counts from 0: Tap has index 1 but kind 2. Reordering
// the alternatives therefore leaves the bytes unchanged.
constexpr std::uint8_t itemText = 1;
constexpr std::uint8_t itemTap = 2;

constexpr std::uint8_t outcomeApplied = 1;
constexpr std::uint8_t outcomeRefused = 2;
constexpr std::uint8_t outcomeGap = 3;
constexpr std::uint8_t outcomeProtectedWindow = 4;

}  // namespace

std::optional<SpecialKey> specialKeyFromWireByte(std::uint8_t byte) {
  // The ranges follow the gaps in SpecialKey: 15 gives insert, 16 gives nullopt, 20 gives f1. A
  // key added outside them would still be written by encode but refused on reading until the
  // ranges are extended.
  const bool known = (byte >= 1 && byte <= 15) || (byte >= 20 && byte <= 31) || (byte >= 40 && byte <= 65) ||
                     (byte >= 70 && byte <= 79);
  if (!known) return std::nullopt;
  return static_cast<SpecialKey>(byte);
}

ReadResult<SpecialKey> readSpecialKey(ByteReader& reader) {
  HOST_TRY(auto byte, reader.readUInt8());
  auto key = specialKeyFromWireByte(byte);
  if (!key) return std::unexpected(ReadError::invalidEnumRawValue);
  return *key;
}

void SpecialKeyPayload::encode(Bytes& out) const {
  appendUInt8(out, wireByte(key));
  appendUInt8(out, modifiers.rawValue);
  appendBool(out, isDown);
}

CodecResult<SpecialKeyPayload> SpecialKeyPayload::decode(ByteReader& reader) {
  SpecialKeyPayload payload;
  HOST_TRY(payload.key, readSpecialKey(reader));
  HOST_TRY(payload.modifiers.rawValue, reader.readUInt8());
  HOST_TRY(payload.isDown, reader.readBool());
  return payload;
}

void KeyboardInputPayload::encode(Bytes& out) const {
  appendUUID(out, stream);
  appendUInt64(out, sequence);
  // Item has two alternatives, so whatever isn't Text is Tap. A third one would make std::get
  // throw in the else branch until it gets a branch of its own.
  if (const auto* text = std::get_if<Text>(&item)) {
    appendUInt8(out, itemText);
    appendLengthPrefixedString(out, text->text);
  } else {
    const auto& tap = std::get<Tap>(item);
    appendUInt8(out, itemTap);
    appendUInt8(out, wireByte(tap.key));
    appendUInt8(out, tap.modifiers.rawValue);
  }
}

CodecResult<KeyboardInputPayload> KeyboardInputPayload::decode(ByteReader& reader) {
  KeyboardInputPayload payload;
  HOST_TRY(payload.stream, reader.readUUID());
  HOST_TRY(payload.sequence, reader.readUInt64());
  HOST_TRY(auto kind, reader.readUInt8());
  switch (kind) {
    case itemText: {
      HOST_TRY(auto text, reader.readString());
      payload.item = Text{std::move(text)};
      return payload;
    }
    // The braces end the scope of the locals before the next label; without them the jump to a
    // later label would cross their initialisation and not compile.
    case itemTap: {
      Tap tap;
      HOST_TRY(tap.key, readSpecialKey(reader));
      HOST_TRY(tap.modifiers.rawValue, reader.readUInt8());
      payload.item = tap;
      return payload;
    }
    default:
      return payload_detail::invalidEnumRawValue();
  }
}

void KeyboardAckPayload::encode(Bytes& out) const {
  appendUUID(out, stream);
  appendUInt64(out, sequence);
  // One overload for each alternative of Outcome. A new alternative without an overload stops the
  // build at std::visit, but decode gives no such warning: its switch would just reject the new
  // kind byte.
  struct Writer {
    Bytes& out;
    void operator()(const Applied&) const { appendUInt8(out, outcomeApplied); }
    void operator()(const Refused& refused) const {
      appendUInt8(out, outcomeRefused);
      appendUInt8(out, wireByte(refused.reason));
    }
    void operator()(const Gap& gap) const {
      appendUInt8(out, outcomeGap);
      appendUInt64(out, gap.expected);
    }
    void operator()(const ProtectedWindow&) const { appendUInt8(out, outcomeProtectedWindow); }
  };
  std::visit(Writer{out}, outcome);
}

CodecResult<KeyboardAckPayload> KeyboardAckPayload::decode(ByteReader& reader) {
  KeyboardAckPayload payload;
  HOST_TRY(payload.stream, reader.readUUID());
  HOST_TRY(payload.sequence, reader.readUInt64());
  HOST_TRY(auto kind, reader.readUInt8());
  switch (kind) {
    case outcomeApplied:
      payload.outcome = Applied{};
      return payload;
    case outcomeRefused: {
      HOST_TRY(auto byte, reader.readUInt8());
      auto reason = inputRefusedReasonFromWireByte(byte);
      // An unknown reason fails the whole acknowledgement instead of falling back to the default
      // agentActing, which would report a cause that was never sent.
      if (!reason) return payload_detail::invalidEnumRawValue();
      payload.outcome = Refused{*reason};
      return payload;
    }
    case outcomeGap: {
      HOST_TRY(auto expected, reader.readUInt64());
      payload.outcome = Gap{expected};
      return payload;
    }
    case outcomeProtectedWindow:
      payload.outcome = ProtectedWindow{};
      return payload;
    default:
      return payload_detail::invalidEnumRawValue();
  }
}

}  // namespace protocol
