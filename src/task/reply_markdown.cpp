/*
 * Reduces markdown to plain text in two stages. blocks cuts the input into typed lines, then
 * inlineText renders each block's inline markup and plainText joins the results. renderInline
 * scans left to right, collecting literal text and runs of "*" or "_" as pieces, and matchEmphasis
 * afterwards uses up the runs that pair. stripMarkers is the pattern-based fallback when rendering
 * gives nothing or leaves certain markers behind.
 */
#include "task/reply_markdown.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <map>
#include <tuple>

#include "task/task_text.hpp"

namespace presentation::ReplyMarkdown {

namespace {

// Matches rows such as "|---|:---:|". The pipes are optional, so a bare "---" line matches and is
// dropped too.
constexpr std::string_view tableRulePattern = R"(^\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?$)";
// White space after the marker is required in this and the next two patterns, so "#tag", "*bold*"
// and "1.5 million" remain paragraphs.
constexpr std::string_view headingPattern = R"(^#{1,6}\s+)";
constexpr std::string_view bulletPattern = R"(^[-*•·+]\s+)";
// At most three digits, so a line starting with a year, such as "2024. ", is not taken for a list
// item.
constexpr std::string_view numberedPattern = R"(^\d{1,3}[.)]\s+)";
constexpr std::string_view cellSeparator = " \u00B7 ";

// The row must start and end with a pipe and hold at least two bytes; blocks checks this. Empty
// cells are skipped without leaving a separator: "| a | | b |" gives "a · b".
std::string joinedCells(std::string_view row) {
  std::string inner(row.substr(1, row.size() - 2));
  std::string out;
  std::size_t start = 0;
  bool first = true;
  while (start <= inner.size()) {
    const auto bar = inner.find('|', start);
    const auto piece = trimSpaces(std::string_view(inner).substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (!piece.empty()) {
      if (!first) out += cellSeparator;
      out += piece;
      first = false;
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return out;
}

// Only the text is taken, so the marker of a numbered item does not reach plainText: "2. Buy milk"
// gives "Buy milk".
std::string blockText(const Block& block) {
  return std::visit([](const auto& b) { return b.text; }, block);
}

// --- Inline rendering ---------------------------------------------------

bool isASCIIPunctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// The code point before or after a byte offset; none at the edges of the
// text, which count as white space.
std::optional<UChar32> codePointBefore(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, i, c);
  return c;
}
std::optional<UChar32> codePointAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  std::int32_t i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), c);
  return c;
}
// ICU reports ill-formed UTF-8 as a negative value; it counts as white space here, just like the
// edge of the text.
bool isSpace(std::optional<UChar32> c) { return !c || *c < 0 || u_isUWhiteSpace(*c); }
bool isPunctuation(std::optional<UChar32> c) {
  if (!c || *c < 0) return false;
  // ASCII has its own test because u_ispunct leaves out symbols such as "$", "+" and "~", which
  // markdown counts as punctuation.
  if (*c < 0x80) return isASCIIPunctuation(static_cast<unsigned char>(*c));
  return u_ispunct(*c) != 0;
}

void appendCodePoint(std::string& out, UChar32 c) {
  // U8_APPEND_UNSAFE does no checking, so zero, surrogates and values past the Unicode range must
  // become U+FFFD first.
  if (c <= 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  std::array<std::uint8_t, 4> bytes{};
  std::int32_t length = 0;
  U8_APPEND_UNSAFE(bytes.data(), length, c);
  out.append(reinterpret_cast<const char*>(bytes.data()), static_cast<std::size_t>(length));
}

const std::map<std::string_view, std::string_view>& namedEntities() {
  static const std::map<std::string_view, std::string_view> entities{
      {"amp", "&"},       {"lt", "<"},         {"gt", ">"},         {"quot", "\""},     {"apos", "'"},
      {"nbsp", "\u00A0"}, {"copy", "\u00A9"},  {"reg", "\u00AE"},   {"trade", "\u2122"}, {"hellip", "\u2026"},
      {"mdash", "\u2014"}, {"ndash", "\u2013"}, {"lsquo", "\u2018"}, {"rsquo", "\u2019"}, {"ldquo", "\u201C"},
      {"rdquo", "\u201D"}, {"middot", "\u00B7"}, {"bull", "\u2022"}, {"deg", "\u00B0"},  {"times", "\u00D7"},
      {"euro", "\u20AC"}, {"pound", "\u00A3"}, {"laquo", "\u00AB"}, {"raquo", "\u00BB"},
  };
  return entities;
}

// An entity reference at `at` ("&"): its text and length.
std::optional<std::pair<std::string, std::size_t>> entityAt(std::string_view text, std::size_t at) {
  const auto semicolon = text.find(';', at + 1);
  // The name between "&" and ";" may have at most 32 bytes. Without a semicolon that near, the
  // caller keeps the ampersand as text.
  if (semicolon == std::string_view::npos || semicolon - at > 33) return std::nullopt;
  const auto body = text.substr(at + 1, semicolon - at - 1);
  if (body.empty()) return std::nullopt;
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const auto digits = body.substr(hex ? 2 : 1);
    // The digit limits also keep the value well inside 32 bits: the largest are 0xFFFFFF and
    // 9999999. As an example, "&#x41;" gives 4 * 16 + 1 = 65, the letter A, with length 6.
    if (digits.empty() || digits.size() > (hex ? 6u : 7u)) return std::nullopt;
    UChar32 value = 0;
    for (char d : digits) {
      int v = -1;
      if (d >= '0' && d <= '9') v = d - '0';
      else if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
      if (v < 0) return std::nullopt;
      value = value * (hex ? 16 : 10) + v;
    }
    std::string out;
    appendCodePoint(out, value == 0 ? 0xFFFD : value);
    return std::pair{out, semicolon - at + 1};
  }
  // Names are compared with case, so "&AMP;" is not found and stays as written.
  const auto found = namedEntities().find(body);
  if (found == namedEntities().end()) return std::nullopt;
  return std::pair{std::string(found->second), semicolon - at + 1};
}

// A code span opening with the back-quote run at `at`: its content and
// the length of the whole span.
std::optional<std::pair<std::string, std::size_t>> codeSpanAt(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (at + run < text.size() && text[at + run] == '`') ++run;
  std::size_t i = at + run;
  while (i < text.size()) {
    const auto next = text.find('`', i);
    if (next == std::string_view::npos) return std::nullopt;
    std::size_t closing = 0;
    while (next + closing < text.size() && text[next + closing] == '`') ++closing;
    // Only a run of the same length closes the span. In "``a`b``" the single back-quote is passed
    // over, and the content is "a`b" with a span length of 7.
    if (closing == run) {
      std::string content(text.substr(at + run, next - at - run));
      for (auto& c : content)
        if (c == '\n' || c == '\r') c = ' ';
      // One space is removed from each end, which lets a span begin or end with a back-quote.
      // Content made only of spaces is kept.
      if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' &&
          content.find_first_not_of(' ') != std::string::npos)
        content = content.substr(1, content.size() - 2);
      return std::pair{content, next + closing - at};
    }
    i = next + closing;
  }
  return std::nullopt;
}

// A link or image body opening with "[" at `at`: its text and length.
std::optional<std::pair<std::string_view, std::size_t>> linkAt(std::string_view text, std::size_t at) {
  int depth = 0;
  std::size_t close = std::string_view::npos;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    // An escaped bracket must not change the depth, so the character after a backslash is skipped.
    if (c == '\\' && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (c == '[') ++depth;
    // Counting depth lets the text hold brackets of its own: "[a [b] c](u)" yields "a [b] c".
    if (c == ']' && --depth == 0) {
      close = i;
      break;
    }
  }
  // The "(" must follow the "]" directly; anything else is not treated as a link.
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != '(') return std::nullopt;
  std::size_t i = close + 2;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // An address in angle brackets may hold spaces but no line break.
  if (i < text.size() && text[i] == '<') {
    const auto end = text.find_first_of(">\n", i + 1);
    if (end == std::string_view::npos || text[end] != '>') return std::nullopt;
    i = end + 1;
  } else {
    // Parentheses inside a bare address must balance. In "[x](a_(b))" the first ")" closes the
    // inner pair and the second ends the link.
    int parens = 0;
    while (i < text.size()) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        i += 2;
        continue;
      }
      if (static_cast<unsigned char>(c) <= 0x20) break;
      if (c == '(') ++parens;
      if (c == ')') {
        if (parens == 0) break;
        --parens;
      }
      ++i;
    }
  }
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  // An optional title in quotes or parentheses may follow the address; it is skipped.
  if (i < text.size() && (text[i] == '"' || text[i] == '\'' || text[i] == '(')) {
    const char end = text[i] == '(' ? ')' : text[i];
    std::size_t j = i + 1;
    while (j < text.size() && text[j] != end) j += text[j] == '\\' ? 2 : 1;
    // A backslash as the last character moves j two places, past the end, so the test must be >=
    // and not ==.
    if (j >= text.size()) return std::nullopt;
    i = j + 1;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
  }
  if (i >= text.size() || text[i] != ')') return std::nullopt;
  return std::pair{text.substr(at + 1, close - at - 1), i + 1 - at};
}

// An autolink "<scheme:…>" at `at`: its address and length.
std::optional<std::pair<std::string_view, std::size_t>> autolinkAt(std::string_view text, std::size_t at) {
  const auto end = text.find('>', at + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const auto body = text.substr(at + 1, end - at - 1);
  const auto colon = body.find(':');
  // The scheme before the colon must have 2 to 32 characters. A tag such as "<b>" has no colon and
  // stays in the text.
  if (colon == std::string_view::npos || colon < 2 || colon > 32) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (!(std::isalnum(c) || (i > 0 && (c == '+' || c == '.' || c == '-')))) return std::nullopt;
  }
  for (unsigned char c : body)
    if (c <= 0x20 || c == '<') return std::nullopt;
  return std::pair{body, end - at + 1};
}

// Either literal text, with delimiter 0, or a marker run, with text empty. A run keeps its place
// among the pieces so that unmatched markers can be written back where they stood.
struct Piece {
  std::string text;
  // A run of "*" or "_": its character, how many are left unmatched, its
  // first length and whether it can open or close emphasis.
  char delimiter = 0;
  std::size_t count = 0;
  // Kept apart from count because the rule on multiples of three uses the run's full length, even
  // after part of it has been matched.
  std::size_t original = 0;
  bool canOpen = false;
  bool canClose = false;
};

// Walks the runs from left to right and pairs each closer with the nearest earlier opener that
// fits. Matching only lowers count; what is left over is printed. For "**a*" one star of the
// opener is used, giving "*a".
void matchEmphasis(std::vector<Piece>& pieces) {
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (pieces[i].delimiter) stack.push_back(i);
  // The lowest stack place worth searching again, per kind of closer.
  std::map<std::tuple<char, bool, std::size_t>, std::size_t> bottoms;
  std::size_t s = 0;
  while (s < stack.size()) {
    Piece& closer = pieces[stack[s]];
    if (!closer.canClose || closer.count == 0) {
      ++s;
      continue;
    }
    // Closers with equal keys reject the same openers, so after a failed search the next closer of
    // that kind need not look below the recorded place.
    const auto key = std::tuple{closer.delimiter, closer.canOpen, closer.original % 3};
    const std::size_t bottom = bottoms.contains(key) ? bottoms[key] : 0;
    std::optional<std::size_t> opener;
    // The test runs before the decrement, so candidates go from s - 1 down to bottom itself.
    for (std::size_t o = s; o-- > bottom;) {
      const Piece& candidate = pieces[stack[o]];
      if (candidate.delimiter != closer.delimiter || !candidate.canOpen || candidate.count == 0) continue;
      // If one of the runs could both open and close, the pair is refused when their lengths add
      // up to a multiple of three, unless both are multiples. In "*a**b*" the outer stars
      // therefore pair across the middle run, leaving "a**b".
      if ((candidate.canClose || closer.canOpen) && (candidate.original + closer.original) % 3 == 0 &&
          !(candidate.original % 3 == 0 && closer.original % 3 == 0))
        continue;
      opener = o;
      break;
    }
    if (!opener) {
      bottoms[key] = s;
      ++s;
      continue;
    }
    Piece& open = pieces[stack[*opener]];
    // Two markers are used for strong emphasis, one for plain. "***a***" takes two from each side,
    // then one more on the next turn.
    const std::size_t use = open.count >= 2 && closer.count >= 2 ? 2 : 1;
    open.count -= use;
    closer.count -= use;
    // Runs between the pair stay literal.
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(*opener) + 1, stack.begin() + static_cast<std::ptrdiff_t>(s));
    // The closer now sits right after the opener, so it is tried again with whatever markers it
    // has left.
    s = *opener + 1;
    // Removing a used-up opener moves the closer down one place, and s must follow it.
    if (open.count == 0) {
      stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(*opener));
      --s;
    }
    // The recorded places are stack positions, and the erasing above has shifted them.
    bottoms.clear();
  }
}

}  // namespace

std::optional<std::string> renderInline(std::string_view text) {
  std::vector<Piece> pieces;
  // Neighbouring text is gathered into one piece; a new piece starts only after a marker run.
  auto literal = [&pieces](std::string_view part) {
    if (pieces.empty() || pieces.back().delimiter) pieces.push_back({});
    pieces.back().text.append(part);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // A backslash before anything but ASCII punctuation falls through to the last branch and is
    // kept, as in "C:\dir".
    if (c == '\\' && i + 1 < text.size() && isASCIIPunctuation(static_cast<unsigned char>(text[i + 1]))) {
      literal(text.substr(i + 1, 1));
      i += 2;
    } else if (c == '`') {
      if (auto span = codeSpanAt(text, i)) {
        literal(span->first);
        i += span->second;
      } else {
        // An unclosed run of back-quotes is copied whole, so that a shorter part of it is not
        // tried as an opening.
        std::size_t run = 0;
        while (i + run < text.size() && text[i + run] == '`') ++run;
        literal(text.substr(i, run));
        i += run;
      }
    } else if (c == '&') {
      if (auto entity = entityAt(text, i)) {
        literal(entity->first);
        i += entity->second;
      } else {
        literal("&");
        ++i;
      }
    } else if (c == '[' || (c == '!' && i + 1 < text.size() && text[i + 1] == '[')) {
      const std::size_t open = c == '!' ? i + 1 : i;
      if (auto link = linkAt(text, open)) {
        // The link text is rendered on its own, so emphasis markers inside it cannot pair with
        // markers outside.
        auto inner = renderInline(link->first);
        if (!inner) return std::nullopt;
        literal(*inner);
        i = open + link->second;
      } else {
        // Only "[" or "![" is copied; the scan goes on behind it, so markup inside the brackets is
        // still rendered.
        literal(text.substr(i, open - i + 1));
        i = open + 1;
      }
    } else if (c == '<') {
      if (auto link = autolinkAt(text, i)) {
        literal(link->first);
        i += link->second;
      } else {
        literal("<");
        ++i;
      }
    } else if (c == '*' || c == '_') {
      std::size_t run = 0;
      while (i + run < text.size() && text[i + run] == c) ++run;
      const auto before = codePointBefore(text, i);
      const auto after = codePointAt(text, i + run);
      // Whether a run can open or close depends on its neighbours. In "2 * 3" the star has spaces
      // on both sides, can do neither, and stays.
      const bool left = !isSpace(after) && (!isPunctuation(after) || isSpace(before) || isPunctuation(before));
      const bool right = !isSpace(before) && (!isPunctuation(before) || isSpace(after) || isPunctuation(after));
      Piece piece;
      piece.delimiter = c;
      piece.count = piece.original = run;
      // Underscores are held to a stricter rule, so those inside a word stay: "snake_case_name"
      // comes out unchanged.
      piece.canOpen = c == '*' ? left : left && (!right || isPunctuation(before));
      piece.canClose = c == '*' ? right : right && (!left || isPunctuation(after));
      pieces.push_back(std::move(piece));
      i += run;
    } else {
      // Searching from i + 1 guarantees progress when the current character is itself in the list,
      // such as a "!" with no "[" after it.
      const auto next = text.find_first_of("\\`&[!<*_", i + 1);
      literal(text.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? text.size() : next;
    }
  }
  // Runs can be paired only once all of them are known, so this waits for the end of the scan.
  matchEmphasis(pieces);
  std::string out;
  for (const auto& piece : pieces) out += piece.delimiter ? std::string(piece.count, piece.delimiter) : piece.text;
  return out;
}

std::vector<Block> blocks(std::string_view text) {
  std::vector<Block> out;
  for (const auto& raw : splitLines(text)) {
    std::string line = trimSpaces(raw);
    // Only the fence lines are dropped; the lines between them are handled like any others. The
    // rule test must come before the table row test, which would otherwise turn "|---|---|" into
    // text.
    if (line.empty() || line.starts_with("```") || text_patterns::matches(tableRulePattern, line)) continue;
    if (line.size() >= 3 && line.front() == '|' && line.back() == '|' && characterCount(line) >= 3)
      line = joinedCells(line);
    // A joined table row passes through these tests as well, so "| # Name |" becomes a heading.
    if (auto heading = text_patterns::matchPrefix(headingPattern, line)) {
      out.push_back(Heading{heading->rest});
    } else if (auto bullet = text_patterns::matchPrefix(bulletPattern, line)) {
      out.push_back(Bullet{bullet->rest});
    } else if (auto numbered = text_patterns::matchPrefix(numberedPattern, line)) {
      out.push_back(Numbered{trimBlanksAndLineBreaks(numbered->matched), numbered->rest});
    } else {
      out.push_back(Paragraph{std::move(line)});
    }
  }
  return out;
}

std::string stripMarkers(std::string_view text) {
  std::string out = text_patterns::replaceAll(R"(\*\*(.+?)\*\*)", text, "$1");
  out = text_patterns::replaceAll(R"(__(.+?)__)", out, "$1");
  out = text_patterns::replaceAll(R"(`([^`]*)`)", out, "$1");
  out = text_patterns::replaceAll(R"(\[([^\]]+)\]\([^)]+\))", out, "$1");
  // Removes pairs of stars the patterns left. The search resumes at the same offset because
  // erasing moves later text there, so "****" disappears completely.
  for (std::size_t at = out.find("**"); at != std::string::npos; at = out.find("**", at)) out.erase(at, 2);
  std::erase(out, '`');
  return out;
}

std::string inlineText(std::string_view text) {
  const auto rendered = renderInline(text);
  if (!rendered) return stripMarkers(text);
  // The test looks at the finished text, so a back-quote that came from an escape or a code span
  // also leads to stripMarkers.
  if (rendered->find("**") != std::string::npos || rendered->find('`') != std::string::npos)
    return stripMarkers(*rendered);
  return *rendered;
}

std::string plainText(std::string_view text) {
  std::string out;
  bool first = true;
  for (const auto& block : blocks(text)) {
    if (!first) out += ' ';
    out += inlineText(blockText(block));
    first = false;
  }
  return out;
}

}  // namespace presentation::ReplyMarkdown
