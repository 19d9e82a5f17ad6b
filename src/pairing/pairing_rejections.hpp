#pragma once
// Why a pairing attempt was refused, each with the sentence that the phone
// shows; the sentence is what travels as the refusing result's reason.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace pairing {

enum class PairingRejection {
  incorrectCode,
  codeExpired,
  tooManyAttempts,
  declined,
  timedOut,
  notTheScannedMac,
  macNotVerified,
  macSignedOut,
  accountMismatch,
  phoneNeedsUpdate,
  macNeedsUpdate,
  accountUnverified,
  alreadyPaired,
  notFinished,
};

inline constexpr std::size_t pairingRejectionCount = 14;

std::string_view text(PairingRejection rejection);

}  // namespace pairing

template <>
struct std::hash<pairing::PairingRejection> {
  std::size_t operator()(pairing::PairingRejection r) const noexcept {
    return std::hash<std::string_view>{}(pairing::text(r));
  }
};
