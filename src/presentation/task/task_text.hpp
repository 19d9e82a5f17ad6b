#pragma once
// Text limits for words taken from the agent: trimming and cuts counted in
// user-perceived characters, so a cut never splits a character.
#include <cstddef>
#include <string>
#include <string_view>

namespace presentation {

// Removes Unicode white space (line breaks included) at both ends.
std::string trimBlanksAndLineBreaks(std::string_view text);
// The first `limit` user-perceived characters of `text` (all of it when shorter).
std::string firstCharacters(std::string_view text, std::size_t limit);
// The number of user-perceived characters of `text`.
std::size_t characterCount(std::string_view text);

}  // namespace presentation
