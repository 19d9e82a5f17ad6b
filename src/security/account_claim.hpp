#pragma once
// A phone's proof that it knows the account tag of its account, bound to its
// fresh ephemeral key so that it belongs to one handshake only.
#include <string_view>

#include "protocol/bytes.hpp"

namespace security::AccountClaim {

inline constexpr std::string_view label = "Tavrin-AccountClaim-v1";

// HMAC-SHA256(key, label ‖ message); empty for an empty key.
protocol::Bytes tag(protocol::ByteView key, protocol::ByteView message);

// False for an empty presented tag or an empty key; otherwise a constant-time
// comparison with the expected tag.
bool verifyTag(protocol::ByteView presentedTag, protocol::ByteView key, protocol::ByteView message);

}  // namespace security::AccountClaim
