#pragma once
// Base64 (RFC 4648 section 4) and its URL-safe unpadded form.
#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace protocol {

// Standard alphabet with "=" padding, no line breaks.
std::string base64Encode(ByteView bytes);
// Strict: the length is a multiple of 4, only the standard alphabet, "=" only
// as one or two final characters; no white space. Unused bits of the last
// character are not checked.
std::optional<Bytes> base64Decode(std::string_view text);

// "-" for "+", "_" for "/", no padding.
std::string base64URLEncode(ByteView bytes);
// Only letters, digits, "-" and "_" are accepted ("=" included is refused);
// the text is padded and decoded as standard Base64.
std::optional<Bytes> base64URLDecode(std::string_view text);

}  // namespace protocol
