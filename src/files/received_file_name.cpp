/*
 * Reduces an offered name to one path component and shortens it when it is too long. The last
 * piece between slashes is decoded to UTF-16, filtered one code point at a time, stripped of outer
 * whitespace and leading dots, and encoded again. The length check comes last because filtering
 * and replacement change the byte count. Splitting on real slashes happens before look-alikes
 * become hyphens.
 */
#include "files/received_file_name.hpp"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <vector>

namespace files {

namespace {

constexpr std::size_t nameLimit = 241;  // a name must stay below this many bytes
// Counted in UTF-8 bytes without the dot; a longer extension is cut like any other text.
constexpr std::size_t extensionLimit = 16;

// U+200C and U+200D are not listed, so joined emoji and scripts that need joiners survive. The
// ranges include the bidirectional controls, which can make an extension appear elsewhere in the
// name.
bool isInvisible(UChar32 c) {
  if (c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || c == 0xFEFF) return true;
  if (c >= 0x202A && c <= 0x202E) return true;
  if (c >= 0x2060 && c <= 0x2064) return true;
  if (c >= 0x2066 && c <= 0x206F) return true;
  if (c >= 0xFFF9 && c <= 0xFFFB) return true;
  return false;
}

bool isDropped(UChar32 c) {
  const auto type = u_charType(c);
  return type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || isInvisible(c);
}

bool isSeparatorLookalike(UChar32 c) {
  switch (c) {
    case 0x003A: case 0x2044: case 0x2215: case 0xFF0F: case 0x29F8: case 0x2216: case 0xFF3C: case 0x29F9:
      return true;
    default:
      return false;
  }
}

icu::UnicodeString trimmed(const icu::UnicodeString& text) {
  std::int32_t start = 0;
  std::int32_t end = text.length();
  while (start < end && u_isUWhiteSpace(text.char32At(start))) start = text.moveIndex32(start, 1);
  while (end > start) {
    const std::int32_t previous = text.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(text.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(text, start, end - start);
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// The longest run of whole user-perceived characters from the start of
// `text` that takes fewer than `limit` bytes of UTF-8.
icu::UnicodeString prefixBelow(const icu::UnicodeString& text, std::size_t limit) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::int32_t kept = 0;
  std::size_t bytes = 0;
  // Accepts the piece from `kept` to `end` if the total stays strictly below `limit`. With a limit
  // of 236, 235 bytes fit and 236 do not.
  auto take = [&](std::int32_t end) {
    const std::size_t more = utf8(icu::UnicodeString(text, kept, end - kept)).size();
    if (bytes + more >= limit) return false;
    bytes += more;
    kept = end;
    return true;
  };
  // Without a break iterator the cut falls between code points, so a surrogate pair still stays
  // whole.
  if (U_FAILURE(status) || !characters) {
    for (std::int32_t i = 0; i < text.length();)
      if (!take(i = text.moveIndex32(i, 1))) break;
  } else {
    characters->setText(text);
    for (std::int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next())
      if (!take(end)) break;
  }
  return icu::UnicodeString(text, 0, kept);
}

}  // namespace

// "a.tar.gz" gives "a.tar" and "gz"; ".profile" and "a." come back whole as the stem.
NameParts splitExtension(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {std::string(name), {}};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

std::string receivedFileName(std::string_view offered) {
  // Backslashes count as separators; only the last non-empty piece is kept.
  std::string slashed(offered);
  for (auto& c : slashed)
    if (c == '\\') c = '/';
  // Views into `slashed`, which must stay unchanged until the decoding below. For "a/b/" the empty
  // tail is skipped and "b" remains.
  std::string_view last;
  for (std::size_t start = 0; start <= slashed.size();) {
    auto end = slashed.find('/', start);
    if (end == std::string::npos) end = slashed.size();
    if (end > start) last = std::string_view(slashed).substr(start, end - start);
    start = end + 1;
  }

  const auto source = icu::UnicodeString::fromUTF8(icu::StringPiece(last.data(), std::int32_t(last.size())));
  icu::UnicodeString cleaned;
  for (std::int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
    const UChar32 c = source.char32At(i);
    if (isDropped(c)) continue;
    cleaned.append(isSeparatorLookalike(c) ? UChar32('-') : c);
  }
  // Dots and whitespace can alternate, so trimming repeats after each dot: ". .x" becomes "x" and
  // ".." becomes empty.
  cleaned = trimmed(cleaned);
  while (cleaned.length() > 0 && cleaned.charAt(0) == u'.') cleaned = trimmed(icu::UnicodeString(cleaned, 1));

  std::string name = utf8(cleaned);
  if (name.size() >= nameLimit) {
    auto parts = splitExtension(name);
    std::string suffix;
    icu::UnicodeString base = cleaned;
    if (!parts.extension.empty() && parts.extension.size() <= extensionLimit) {
      suffix = "." + parts.extension;
      base = icu::UnicodeString::fromUTF8(parts.stem);
    }
    // With ".jpeg" the base gets a limit of 236, so at most 235 + 5 = 240 bytes result.
    if (utf8(base).size() + suffix.size() >= nameLimit) base = prefixBelow(base, nameLimit - suffix.size());
    std::string baseText = utf8(trimmed(base));
    // Reached when the first character cluster alone exceeds the limit.
    if (baseText.empty()) baseText = "File";
    name = baseText + suffix;
  }
  if (name.empty()) name = "File";
  return name;
}

}  // namespace files
