#pragma once
// The host's one set of Unicode text rules for words taken from the agent
// and the phones: trimming by Unicode properties, cuts and counts in
// user-perceived characters (a cut never splits a character), splitting at
// white space and line breaks, and regular expressions in ICU syntax
// compiled once and run under a step limit.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace presentation {

// Removes Unicode white space (line breaks included) at both ends.
std::string trimBlanksAndLineBreaks(std::string_view text);
// Removes horizontal white space (space separators and tab) at both ends.
std::string trimSpaces(std::string_view text);
// The first `limit` user-perceived characters of `text` (all of it when shorter).
std::string firstCharacters(std::string_view text, std::size_t limit);
// The number of user-perceived characters of `text`.
std::size_t characterCount(std::string_view text);
// The user-perceived characters of `text`, in order.
std::vector<std::string> characters(std::string_view text);
// The non-empty runs between White_Space characters.
std::vector<std::string> whitespaceWords(std::string_view text);
// The lines between line breaks (LF, VT, FF, CR, CR LF, NEL, LS, PS),
// empty ones included.
std::vector<std::string> splitLines(std::string_view text);
// The character's own properties, read from its first code point.
bool isUppercaseCharacter(std::string_view character);
// Lowercase, or cased and left unchanged by lower-casing.
bool isLowercaseCharacter(std::string_view character);
bool isLetterCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);
// Full Unicode lower-casing in the root locale.
std::string lowercased(std::string_view text);

// Regular expressions over untrusted text. A pattern is compiled on first
// use and kept for the life of the process; "^" and "$" anchor the whole
// text. A search that runs past its step limit counts as no match (and a
// replacement leaves the text as it was), so no input holds the caller for
// long.
namespace text_patterns {

inline constexpr int stepLimit = 64;  // of ICU's time-limit units, roughly milliseconds

bool find(std::string_view pattern, std::string_view text);
// Whether the pattern matches the whole text.
bool matches(std::string_view pattern, std::string_view text);
// Every match replaced by `replacement` ("$1" names the first group).
std::string replaceAll(std::string_view pattern, std::string_view text, std::string_view replacement);
// The text after the match at the start of `text` and the matched text;
// none when the text does not start with a match.
struct Prefix {
  std::string matched;
  std::string rest;
};
std::optional<Prefix> matchPrefix(std::string_view pattern, std::string_view text);
// Whether the last search of this thread ran out of steps (for tests).
bool lastSearchTimedOut();

}  // namespace text_patterns

}  // namespace presentation
