#pragma once
// Text helpers of the account subsystem (UTF-8 throughout).
#include <cstddef>
#include <string>
#include <string_view>

#include "protocol/bytes.hpp"

namespace account {

std::string asciiLowercased(std::string_view text);
std::string asciiUppercased(std::string_view text);
// Trims Unicode white space and line breaks from both ends.
std::string trimmedWhitespaceAndNewlines(std::string_view text);
// Unicode scalar values (a malformed byte counts as one).
std::size_t characterCount(std::string_view text);
// The first `limit` characters and `ellipsis` when the text is longer.
std::string truncatedCharacters(std::string_view text, std::size_t limit, std::string_view ellipsis);
std::string lowerHex(protocol::ByteView bytes);

}  // namespace account
