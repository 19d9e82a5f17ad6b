/*
 * Trims, cuts and counts text by converting UTF-8 to ICU's UTF-16 string, working on offsets there
 * and converting the result back. One boundary walk serves both the cut and the count: the cut
 * uses the offset it returns, the count uses its out parameter.
 */
#include "presentation/task/task_text.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace presentation {

namespace {

icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
}

// Walks character boundaries; without break data it falls back to code
// points, which still never splits a surrogate pair. Returns the UTF-16
// offset after at most `limit` characters and counts them in `count`.
std::int32_t boundaryAfter(const icu::UnicodeString& text, std::size_t limit, std::size_t& count) {
  count = 0;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Here a base letter and its combining mark count as two, whereas the break iterator below
  // counts them as one.
  if (U_FAILURE(status) || !characters) {
    std::int32_t i = 0;
    while (i < text.length() && count < limit) {
      i = text.moveIndex32(i, 1);
      ++count;
    }
    return i;
  }
  characters->setText(text);
  std::int32_t end = characters->first();
  while (count < limit) {
    const std::int32_t next = characters->next();
    // Text shorter than the limit ends here, with `end` still at the last boundary. A limit of 0
    // skips the loop and returns offset 0.
    if (next == icu::BreakIterator::DONE) break;
    end = next;
    ++count;
  }
  return end;
}

}  // namespace

std::string trimBlanksAndLineBreaks(std::string_view text) {
  const auto unicode = toUnicode(text);
  std::int32_t begin = 0;
  std::int32_t end = unicode.length();
  while (begin < end && u_isUWhiteSpace(unicode.char32At(begin))) begin = unicode.moveIndex32(begin, 1);
  // `end` is exclusive, so the code point before it is tested first and `end` moves only if that
  // is white space. Text of nothing but white space was used up by the loop above and gives an
  // empty string.
  while (end > begin) {
    const std::int32_t before = unicode.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(unicode.char32At(before))) break;
    end = before;
  }
  std::string out;
  unicode.tempSubStringBetween(begin, end).toUTF8String(out);
  return out;
}

std::string firstCharacters(std::string_view text, std::size_t limit) {
  const auto unicode = toUnicode(text);
  std::size_t count = 0;
  const std::int32_t end = boundaryAfter(unicode, limit, count);
  std::string out;
  unicode.tempSubStringBetween(0, end).toUTF8String(out);
  return out;
}

std::size_t characterCount(std::string_view text) {
  const auto unicode = toUnicode(text);
  std::size_t count = 0;
  // A character takes at least one UTF-16 unit, so the length is a limit that can't cut the count
  // short.
  boundaryAfter(unicode, static_cast<std::size_t>(unicode.length()), count);
  return count;
}

}  // namespace presentation
