#pragma once
// Payloads small enough for the catalogue to code field by field, with the
// few rules of their own that they carry.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/payloads/input.hpp"

namespace protocol {

struct SelectDisplayPayload {
  std::uint32_t displayID = 0;
  bool operator==(const SelectDisplayPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<SelectDisplayPayload> decode(ByteReader& reader);
};

struct SessionAuthResponsePayload {
  Bytes signature;
  std::optional<Bytes> accountAssertion;  // the phone's account assertion token; a secret
  bool operator==(const SessionAuthResponsePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<SessionAuthResponsePayload> decode(ByteReader& reader);
};

// The writer of scroll and relative-move deltas: `sentNanos` only when set.
void encodeDeltaPayload(Bytes& out, float deltaX, float deltaY, std::optional<std::uint64_t> sentNanos);

struct ScrollPayload {
  float deltaX = 0;
  float deltaY = 0;
  std::optional<std::uint64_t> sentNanos;
  bool operator==(const ScrollPayload&) const = default;
  void encode(Bytes& out) const { encodeDeltaPayload(out, deltaX, deltaY, sentNanos); }
  static CodecResult<ScrollPayload> decode(ByteReader& reader);
};

struct MouseMoveRelativePayload {
  float deltaX = 0;
  float deltaY = 0;
  std::optional<std::uint64_t> sentNanos;
  bool operator==(const MouseMoveRelativePayload&) const = default;
  void encode(Bytes& out) const { encodeDeltaPayload(out, deltaX, deltaY, sentNanos); }
  static CodecResult<MouseMoveRelativePayload> decode(ByteReader& reader);
};

struct ActivateApplicationPayload {
  std::string bundleIdentifier;
  bool operator==(const ActivateApplicationPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<ActivateApplicationPayload> decode(ByteReader& reader);
};

struct RemoteAccessEndedPayload {
  enum class Reason : std::uint8_t { macSignedOut = 1, macAccountChanged = 2, authorizationExpired = 3 };
  static std::optional<Reason> reasonFromWireByte(std::uint8_t byte);

  Reason reason = Reason::macSignedOut;
  bool operator==(const RemoteAccessEndedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<RemoteAccessEndedPayload> decode(ByteReader& reader);
};


struct TextInputPayload {
  std::string text;
  bool operator==(const TextInputPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<TextInputPayload> decode(ByteReader& reader);

  // Cuts the text into pieces of at most `maxUTF16Length` UTF-16 code units
  // without ever splitting a character (extended grapheme cluster); a single
  // character longer than the maximum forms a piece of its own.
  static std::vector<std::string> chunks(std::string_view text, std::size_t maxUTF16Length);
};

struct PhoneTimelinePayload {
  static constexpr std::size_t maxLineScalars = 600;

  std::string line;
  bool operator==(const PhoneTimelinePayload&) const = default;
  void encode(Bytes& out) const;  // the line as given, unfiltered
  static CodecResult<PhoneTimelinePayload> decode(ByteReader& reader);

  // Keeps only ASCII letters, digits and "_=.-+ ", at most 600 of them, so a
  // phone cannot put control characters or markup into the host's log.
  static std::string sanitizedLine(std::string_view text);
};

// Catalogue-coded payload forms.

// One sealed record of the encrypted session: the payload of
// `identityExchange` and `secureEnvelope`.
struct SealedPayload {
  std::uint64_t counter = 0;
  Bytes combined;  // AES-GCM nonce, ciphertext and tag
  bool operator==(const SealedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<SealedPayload> decode(ByteReader& reader);
};

struct PairingConfirmPayload {
  Bytes confirmTag;
  bool operator==(const PairingConfirmPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<PairingConfirmPayload> decode(ByteReader& reader);
};

struct MouseMovePayload {
  NormalizedPoint position;  // narrowed to f32 on the wire
  bool operator==(const MouseMovePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<MouseMovePayload> decode(ByteReader& reader);
};

struct ClipboardPayload {
  std::string text;
  bool operator==(const ClipboardPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<ClipboardPayload> decode(ByteReader& reader);
};

struct QualityPreferencePayload {
  // `auto_`: `auto` is a keyword.
  enum class Profile : std::uint8_t { auto_ = 1, low = 2, balanced = 3, high = 4 };

  Profile profile = Profile::auto_;
  bool operator==(const QualityPreferencePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<QualityPreferencePayload> decode(ByteReader& reader);
};


}  // namespace protocol
