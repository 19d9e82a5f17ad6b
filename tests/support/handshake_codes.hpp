#pragma once
// A refusal's wire code as the phone reads it back.
#include <optional>
#include <string_view>

#include "security/mac_handshake.hpp"

namespace testsupport {

// Exact match only.
inline std::optional<security::HandshakeRejection> handshakeRejectionFromWireCode(std::string_view code) {
  using security::HandshakeRejection;
  for (int i = 0; i <= static_cast<int>(HandshakeRejection::accountUnverified); ++i) {
    const auto rejection = static_cast<HandshakeRejection>(i);
    if (security::wireCode(rejection) == code) return rejection;
  }
  return std::nullopt;
}

}  // namespace testsupport
