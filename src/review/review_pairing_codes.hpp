#pragma once
// The eight-digit time codes of a review window and the link that tells a
// reviewer's phone which computer to pair with. Pure functions.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "review/review_pairing_state.hpp"

namespace review {

inline constexpr std::int64_t codeStepSeconds = 300;

// The fixed start of every code message, built once.
const protocol::Bytes& codeKey();
// HMAC-SHA256(secret, codeKey ‖ step as u64 BE), its first four bytes
// big-endian modulo 10^8, as eight digits.
std::string code(protocol::ByteView secret, std::uint64_t step);
// The codes accepted at `at`, current step first: two, or one at step 0.
std::vector<std::string> codes(protocol::ByteView secret, Date at);
// The eight digits of the first four bytes of a MAC.
std::string codeFromMAC(protocol::ByteView mac);

// "mactavrin://review-pair?v=1&mac=<UUID>&k=<fingerprint, base64url>".
std::string link(const protocol::Uuid& macID, protocol::ByteView publicKey);

}  // namespace review
