/*
 * Turns a rejection into its sentence by using the enumerator's value as the index into a fixed
 * table.
 */
#include "pairing/pairing_rejections.hpp"

namespace pairing {

namespace {

// Must follow the enumerators' order: declined has value 3 and picks the fourth text. A text too
// few would still compile and leave the last entry empty.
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

}  // namespace

std::string_view text(PairingRejection rejection) { return texts[static_cast<std::size_t>(rejection)]; }

}  // namespace pairing
