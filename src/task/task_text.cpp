/*
 * Converts UTF-8 input to ICU's UTF-16 strings, trims, cuts, splits, classifies or searches there,
 * and converts the results back. Offsets inside are UTF-16 units, so loops advance by whole code
 * points or by the boundaries of ICU's character iterator. The pattern functions share a
 * process-wide cache of compiled patterns behind a mutex, and a per-thread flag that tells whether
 * the latest search ran out of time. Each search builds its input string first, then gets a
 * matcher, then checks the status before it uses a result.
 */
#include "task/task_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <map>
#include <memory>
#include <mutex>

namespace presentation {

namespace {

// Ill-formed UTF-8 does not fail here: ICU puts U+FFFD in its place, so such bytes do not come
// back unchanged from toUTF8.
icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The iterator keeps a reference to `text`, so the string must outlive it and stay unmodified.
// Null means that break data could not be loaded.
std::unique_ptr<icu::BreakIterator> characterBreaks(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !characters) return nullptr;
  characters->setText(text);
  return characters;
}

// The UTF-16 offsets of every character boundary after the start; without
// break data it falls back to code points, which still never splits a
// surrogate pair. Stops after `limit` characters.
std::vector<std::int32_t> boundaries(const icu::UnicodeString& text, std::size_t limit) {
  std::vector<std::int32_t> out;
  if (auto breaks = characterBreaks(text)) {
    // Offset 0 is never recorded, because the loop begins with next(). For "e", U+0301, "x" the
    // offsets are 2 and 3: the accent stays with its letter.
    breaks->first();
    while (out.size() < limit) {
      const std::int32_t next = breaks->next();
      if (next == icu::BreakIterator::DONE) break;
      out.push_back(next);
    }
    return out;
  }
  // Here "e" followed by U+0301 counts as two characters, with offsets 1 and 2.
  std::int32_t i = 0;
  while (i < text.length() && out.size() < limit) {
    i = text.moveIndex32(i, 1);
    out.push_back(i);
  }
  return out;
}

// Tab is a control character and not a space separator, so it needs its own test. A no-break space
// passes; line breaks do not.
bool isSpaceOrTab(UChar32 c) { return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR; }

// Narrows the half-open range [begin, end) from both sides and copies once at the end. When every
// character is dropped, the first loop brings begin up to end and the result is empty.
template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
  const auto unicode = toUnicode(text);
  std::int32_t begin = 0;
  std::int32_t end = unicode.length();
  while (begin < end && drop(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
  while (end > begin) {
    const std::int32_t before = unicode.moveIndex32(end, -1);
    if (!drop(unicode.char32At(before))) break;
    end = before;
  }
  return toUTF8(unicode.tempSubStringBetween(begin, end));
}

// U_SENTINEL is no code point, so callers can tell empty input from a real character and answer
// false.
UChar32 firstCodePoint(std::string_view character) {
  const auto unicode = toUnicode(character);
  return unicode.isEmpty() ? U_SENTINEL : unicode.char32At(0);
}

// Judges one code point at a time; joining CR LF into a single break is left to splitLines.
bool isLineBreak(UChar32 c) { return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029; }

}  // namespace

std::string trimBlanksAndLineBreaks(std::string_view text) {
  return trimmed(text, [](UChar32 c) { return u_isUWhiteSpace(c) != 0; });
}

std::string trimSpaces(std::string_view text) { return trimmed(text, isSpaceOrTab); }

std::string firstCharacters(std::string_view text, std::size_t limit) {
  const auto unicode = toUnicode(text);
  const auto cuts = boundaries(unicode, limit);
  // The last cut is the offset just after the last character kept. A limit of 0, like empty text,
  // gives no cuts and so an empty string.
  return toUTF8(unicode.tempSubStringBetween(0, cuts.empty() ? 0 : cuts.back()));
}

std::size_t characterCount(std::string_view text) {
  const auto unicode = toUnicode(text);
  // Each character takes at least one UTF-16 unit, so the unit length is a limit that cannot cut
  // the count short.
  return boundaries(unicode, static_cast<std::size_t>(unicode.length())).size();
}

std::vector<std::string> characters(std::string_view text) {
  const auto unicode = toUnicode(text);
  std::vector<std::string> out;
  std::int32_t start = 0;
  for (const auto end : boundaries(unicode, static_cast<std::size_t>(unicode.length()))) {
    out.push_back(toUTF8(unicode.tempSubStringBetween(start, end)));
    start = end;
  }
  return out;
}

std::vector<std::string> whitespaceWords(std::string_view text) {
  const auto unicode = toUnicode(text);
  std::vector<std::string> out;
  // -1 means that no word is open. In "a  bc" the word "a" is stored at offset 1, the second blank
  // finds nothing open, and "bc" opens at 3.
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
    if (u_isUWhiteSpace(unicode.char32At(i))) {
      if (start >= 0) out.push_back(toUTF8(unicode.tempSubStringBetween(start, i)));
      start = -1;
    } else if (start < 0) {
      start = i;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start >= 0) out.push_back(toUTF8(unicode.tempSubStringBetween(start, unicode.length())));
  return out;
}

// Text with n breaks gives n + 1 lines: "a\r\nb\n" becomes "a", "b" and "", and empty text gives
// one empty line.
std::vector<std::string> splitLines(std::string_view text) {
  const auto unicode = toUnicode(text);
  std::vector<std::string> out;
  std::int32_t start = 0;
  std::int32_t i = 0;
  while (i < unicode.length()) {
    const UChar32 c = unicode.char32At(i);
    if (!isLineBreak(c)) {
      i = unicode.moveIndex32(i, 1);
      continue;
    }
    out.push_back(toUTF8(unicode.tempSubStringBetween(start, i)));
    i = unicode.moveIndex32(i, 1);
    // Steps over the LF of a CR LF pair; otherwise the pair would add an empty line.
    if (c == 0x0D && i < unicode.length() && unicode.charAt(i) == 0x0A) ++i;
    start = i;
  }
  out.push_back(toUTF8(unicode.tempSubStringBetween(start, unicode.length())));
  return out;
}

bool isUppercaseCharacter(std::string_view character) {
  const UChar32 c = firstCodePoint(character);
  return c != U_SENTINEL && u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}

bool isLowercaseCharacter(std::string_view character) {
  const UChar32 c = firstCodePoint(character);
  if (c == U_SENTINEL) return false;
  // A cased character without a lower-case mapping passes the second test, even a capital such as
  // U+1D400, so this and isUppercaseCharacter can both be true.
  return u_hasBinaryProperty(c, UCHAR_LOWERCASE) || (u_hasBinaryProperty(c, UCHAR_CASED) && u_tolower(c) == c);
}

bool isLetterCharacter(std::string_view character) {
  const UChar32 c = firstCodePoint(character);
  return c != U_SENTINEL && u_hasBinaryProperty(c, UCHAR_ALPHABETIC);
}

bool isWhitespaceCharacter(std::string_view character) {
  const UChar32 c = firstCodePoint(character);
  return c != U_SENTINEL && u_isUWhiteSpace(c);
}

std::string lowercased(std::string_view text) {
  auto unicode = toUnicode(text);
  // The root locale keeps the result independent of the machine's language: "I" becomes "i" under
  // Turkish settings too.
  unicode.toLower(icu::Locale::getRoot());
  return toUTF8(unicode);
}

namespace text_patterns {

namespace {

// matcherFor clears it and succeeded sets it; being per thread, it is not disturbed by searches
// elsewhere.
thread_local bool timedOut = false;

// Compiled once per pattern text; a pattern that does not compile is kept
// as none and never matches.
const icu::RegexPattern* compiled(std::string_view source) {
  static std::mutex lock;
  static std::map<std::string, std::unique_ptr<icu::RegexPattern>, std::less<>> cache;
  // Held during compilation as well, so two threads cannot compile the same new pattern twice.
  // Entries are never erased, so the returned pointer stays valid after the lock is released.
  std::lock_guard guard(lock);
  if (auto found = cache.find(source); found != cache.end()) return found->second.get();
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError{};
  std::unique_ptr<icu::RegexPattern> pattern(icu::RegexPattern::compile(toUnicode(source), 0, parseError, status));
  // The null is stored too, so a bad pattern costs one failed compilation and not one per search.
  if (U_FAILURE(status)) pattern.reset();
  return cache.emplace(std::string(source), std::move(pattern)).first->second.get();
}

// The matcher refers to `input` without copying it, so callers keep the string in a local declared
// before the matcher. The flag is cleared first, so a pattern that does not compile never reports
// an earlier search's time-out.
std::unique_ptr<icu::RegexMatcher> matcherFor(std::string_view pattern, const icu::UnicodeString& input) {
  timedOut = false;
  const auto* compiledPattern = compiled(pattern);
  if (!compiledPattern) return nullptr;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiledPattern->matcher(input, status));
  if (U_FAILURE(status) || !matcher) return nullptr;
  matcher->setTimeLimit(stepLimit, status);
  if (U_FAILURE(status)) return nullptr;
  return matcher;
}

bool succeeded(UErrorCode status) {
  if (status == U_REGEX_TIME_OUT) timedOut = true;
  return U_SUCCESS(status);
}

}  // namespace

bool find(std::string_view pattern, std::string_view text) {
  const auto input = toUnicode(text);
  auto matcher = matcherFor(pattern, input);
  if (!matcher) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool found = matcher->find(status);
  // succeeded must stay on the left: a timed-out search has found == false, and the reverse order
  // would skip recording the time-out.
  return succeeded(status) && found;
}

bool matches(std::string_view pattern, std::string_view text) {
  const auto input = toUnicode(text);
  auto matcher = matcherFor(pattern, input);
  if (!matcher) return false;
  UErrorCode status = U_ZERO_ERROR;
  const bool whole = matcher->matches(status);
  return succeeded(status) && whole;
}

// On failure the caller's own bytes come back, not a converted copy. A "$" reference to a group
// the pattern lacks is such a failure.
std::string replaceAll(std::string_view pattern, std::string_view text, std::string_view replacement) {
  const auto input = toUnicode(text);
  auto matcher = matcherFor(pattern, input);
  if (!matcher) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const auto replaced = matcher->replaceAll(toUnicode(replacement), status);
  if (!succeeded(status)) return std::string(text);
  return toUTF8(replaced);
}

std::optional<Prefix> matchPrefix(std::string_view pattern, std::string_view text) {
  const auto input = toUnicode(text);
  auto matcher = matcherFor(pattern, input);
  if (!matcher) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  // lookingAt anchors the match at the start but not at the end: "[0-9]+" on "42ab" gives "42" and
  // "ab". A pattern that matches nothing gives an empty `matched` and the whole text as `rest`.
  const bool atStart = matcher->lookingAt(status);
  if (!succeeded(status) || !atStart) return std::nullopt;
  const std::int32_t end = matcher->end(status);
  if (U_FAILURE(status)) return std::nullopt;
  return Prefix{toUTF8(input.tempSubStringBetween(0, end)), toUTF8(input.tempSubStringBetween(end, input.length()))};
}

bool lastSearchTimedOut() { return timedOut; }

}  // namespace text_patterns

}  // namespace presentation
