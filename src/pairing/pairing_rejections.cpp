#include "pairing/pairing_rejections.hpp"

namespace pairing {

namespace {

constexpr std::array<std::string_view, pairingRejectionCount> texts = {
    "Incorrect pairing code.",
    "The pairing code expired.",
    "Too many incorrect pairing codes.",
    "The pairing request was declined.",
    "The pairing request wasn't answered in time.",
    "This computer doesn't match the scanned QR code.",
    "This computer's identity couldn't be verified.",
    "The computer is signed out.",
    "The computer uses another account.",
    "This iPhone needs a newer Tavrin.",
    "The computer needs a newer Tavrin.",
    "The account couldn't be confirmed.",
    "This iPhone is already paired with the computer.",
    "Pairing didn't finish.",
};

constexpr std::array<PairingRejection, pairingRejectionCount> makeAll() {
  std::array<PairingRejection, pairingRejectionCount> all{};
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<PairingRejection>(i);
  return all;
}

constexpr auto all = makeAll();

}  // namespace

std::string_view text(PairingRejection rejection) { return texts[static_cast<std::size_t>(rejection)]; }

std::optional<PairingRejection> pairingRejectionFromText(std::string_view candidate) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == candidate) return static_cast<PairingRejection>(i);
  }
  return std::nullopt;
}

const std::array<PairingRejection, pairingRejectionCount>& allPairingRejections() { return all; }

}  // namespace pairing
