#pragma once
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace protocol {

// A UUID as its 16 bytes. On the wire and in files it travels as its
// 36-character hyphenated text, upper-case when written.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Accepts the hyphenated 8-4-4-4-12 form in either case.
  static std::optional<Uuid> parse(std::string_view text);
  // A random (version 4) UUID.
  static Uuid random();

  std::string uuidString() const;  // upper-case canonical text

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace protocol

template <>
struct std::hash<protocol::Uuid> {
  std::size_t operator()(const protocol::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ull;
    for (auto b : u.bytes) h = (h ^ b) * 1099511628211ull;
    return h;
  }
};
