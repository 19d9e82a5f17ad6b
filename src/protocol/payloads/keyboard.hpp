#pragma once
// Keyboard payloads: named keys with modifiers, and the sequenced keyboard
// stream with its acknowledgements.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/byte_codec.hpp"
#include "protocol/codec_error.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"

namespace protocol {

// Raw value = wire byte. `delete` and `return` are C++ keywords, hence the
// trailing underscore on those two.
enum class SpecialKey : std::uint8_t {
  delete_ = 1, forwardDelete = 2, return_ = 3, tab = 4, escape = 5,
  leftArrow = 6, rightArrow = 7, upArrow = 8, downArrow = 9, space = 10,
  home = 11, end = 12, pageUp = 13, pageDown = 14, insert = 15,
  f1 = 20, f2 = 21, f3 = 22, f4 = 23, f5 = 24, f6 = 25,
  f7 = 26, f8 = 27, f9 = 28, f10 = 29, f11 = 30, f12 = 31,
  a = 40, b, c, d, e, f, g, h, i, j, k, l, m,
  n, o, p, q, r, s, t, u, v, w, x, y, z,  // z = 65
  digit0 = 70, digit1, digit2, digit3, digit4,
  digit5, digit6, digit7, digit8, digit9,  // digit9 = 79
};

// Bytes 1-15, 20-31, 40-65 and 70-79 name keys; every other byte names none.
std::optional<SpecialKey> specialKeyFromWireByte(std::uint8_t byte);
inline std::uint8_t wireByte(SpecialKey key) { return static_cast<std::uint8_t>(key); }
// Reads the key byte; a byte naming no key is invalidEnumRawValue.
ReadResult<SpecialKey> readSpecialKey(ByteReader& reader);

// An option set over the raw byte. The four unnamed bits travel unchanged.
struct KeyModifiers {
  std::uint8_t rawValue = 0;

  static const KeyModifiers command;
  static const KeyModifiers option;
  static const KeyModifiers control;
  static const KeyModifiers shift;

  constexpr bool contains(KeyModifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
  constexpr bool empty() const { return rawValue == 0; }
  constexpr KeyModifiers operator|(KeyModifiers other) const {
    return KeyModifiers{static_cast<std::uint8_t>(rawValue | other.rawValue)};
  }
  bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::command{1};
inline constexpr KeyModifiers KeyModifiers::option{2};
inline constexpr KeyModifiers KeyModifiers::control{4};
inline constexpr KeyModifiers KeyModifiers::shift{8};

struct SpecialKeyPayload {
  SpecialKey key = SpecialKey::escape;
  KeyModifiers modifiers;
  bool isDown = false;

  bool operator==(const SpecialKeyPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<SpecialKeyPayload> decode(ByteReader& reader);
};

struct KeyboardInputPayload {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  struct Tap {
    SpecialKey key = SpecialKey::escape;
    KeyModifiers modifiers;
    bool operator==(const Tap&) const = default;
  };
  using Item = std::variant<Text, Tap>;  // kind byte 1 text, 2 tap

  Uuid stream;
  std::uint64_t sequence = 0;
  Item item;

  bool operator==(const KeyboardInputPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<KeyboardInputPayload> decode(ByteReader& reader);
};

struct KeyboardAckPayload {
  struct Applied {
    bool operator==(const Applied&) const = default;
  };
  struct Refused {
    InputRefusedPayload::Reason reason = InputRefusedPayload::Reason::agentActing;
    bool operator==(const Refused&) const = default;
  };
  struct Gap {
    std::uint64_t expected = 0;
    bool operator==(const Gap&) const = default;
  };
  struct ProtectedWindow {
    bool operator==(const ProtectedWindow&) const = default;
  };
  // Outcome kind bytes: 1 applied, 2 refused, 3 gap, 4 protectedWindow.
  using Outcome = std::variant<Applied, Refused, Gap, ProtectedWindow>;

  Uuid stream;
  std::uint64_t sequence = 0;
  Outcome outcome;

  bool operator==(const KeyboardAckPayload&) const = default;
  void encode(Bytes& out) const;
  static CodecResult<KeyboardAckPayload> decode(ByteReader& reader);
};

}  // namespace protocol
