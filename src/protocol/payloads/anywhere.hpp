/*
 * Declares the messages that link a Mac and a phone, each with an encode that appends to a buffer
 * and a static decode that reads from a ByteReader. Decoding returns either a complete payload or
 * an error. The structs do not enforce their sizes on assignment, so a sender has to fill the
 * fields correctly.
 */
#pragma once
// Anywhere category payloads: linking a Mac for relayed use, and the switch.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

// These sizes are part of the wire contract: decoding demands them exactly, so changing one breaks
// exchange with a peer that uses the old value.
inline constexpr std::size_t anywhereKeyBytes = 32;
inline constexpr std::size_t anywhereNonceBytes = 32;
inline constexpr std::size_t anywhereSignatureBytes = 64;

struct AnywhereLinkRequestPayload {
  Bytes nonce;  // 32 bytes
  Uuid ownerID;
  Bytes phoneAnywhereKey;  // 32 bytes

  bool operator==(const AnywhereLinkRequestPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AnywhereLinkRequestPayload> decode(ByteReader& reader);
};

struct AnywhereLinkResponsePayload {
  static constexpr std::size_t maxAppVersionBytes = 32;

  Bytes macAnywhereKey;     // 32 bytes
  Bytes identitySignature;  // 64 bytes
  Bytes anywhereSignature;  // 64 bytes
  std::string appVersion;   // at most 32 bytes

  bool operator==(const AnywhereLinkResponsePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AnywhereLinkResponsePayload> decode(ByteReader& reader);
};

struct AnywhereLinkRefusedPayload {
  // The enumerators have no wire numbers because the reason travels as text; reordering them
  // leaves the encoding unchanged.
  enum class Reason { declined, notOnLAN, busy, unavailable };

  // The default matches the value that unknown text decodes to.
  Reason reason = Reason::unavailable;

  bool operator==(const AnywhereLinkRefusedPayload&) const = default;
  void encode(Bytes& out) const;
  // Text outside the four raw values reads as `unavailable`.
  static CodecResult<AnywhereLinkRefusedPayload> decode(ByteReader& reader);
};

// "declined", "not_on_lan", "busy", "unavailable".
std::string_view rawValue(AnywhereLinkRefusedPayload::Reason reason);
// Gives nullopt for unknown text, leaving the fallback to the caller, as decode does with
// value_or.
std::optional<AnywhereLinkRefusedPayload::Reason> anywhereLinkRefusedReasonFromRawValue(std::string_view text);

struct AnywhereLinkCommittedPayload {
  static constexpr std::size_t maxRelayURLBytes = 256;
  // Holds the scheme with its separator, so a URL such as "wss:host" does not match.
  static constexpr std::string_view relayURLScheme = "wss://";

  Uuid macCloudID;
  std::string relayURL;

  bool operator==(const AnywhereLinkCommittedPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AnywhereLinkCommittedPayload> decode(ByteReader& reader);
};

struct AnywherePreferencePayload {
  // Off until set, so a default-constructed preference does not switch anything on.
  bool on = false;

  bool operator==(const AnywherePreferencePayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<AnywherePreferencePayload> decode(ByteReader& reader);
};

}  // namespace protocol
