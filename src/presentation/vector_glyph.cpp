/*
 * Parses SVG path data into absolute move, line, cubic and close elements, and scales them to a
 * target rectangle on demand. The constructor splits the text into tokens once and walks them with
 * a current point and a subpath start, resolving relative coordinates as it goes. Drawing then
 * needs only a linear mapping of the stored points. The built-in glyphs are function-local
 * statics, parsed on first use.
 */
#include "presentation/vector_glyph.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>

namespace kit {

namespace {

// "e" is absent from the list, which leaves it free to mark an exponent inside a number.
bool isCommand(char c) { return std::string_view("MLHVCZmlhvcz").find(c) != std::string_view::npos; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

double number(const std::vector<std::string>& tokens, std::size_t k) {
  // An operand past the end of the list reads as 0, so path data that stops early doesn't index
  // out of range.
  if (k >= tokens.size()) return 0;
  const auto& text = tokens[k];
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A token that does not read as a number, or only partly ("-", "."), is 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

}  // namespace

// Numbers need no separator between them: a sign or a second dot starts a new one. "M10-5.5.5"
// gives "M", "10", "-5.5" and ".5".
std::vector<std::string> VectorGlyph::tokens(std::string_view svg) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < svg.size()) {
    const char c = svg[i];
    if (isCommand(c)) {
      out.emplace_back(1, c);
      ++i;
      continue;
    }
    if (c == '-' || c == '.' || isDigit(c)) {
      std::string token(1, c);
      bool dot = c == '.';
      ++i;
      while (i < svg.size()) {
        const char n = svg[i];
        if (isDigit(n)) {
          token.push_back(n);
          ++i;
        } else if (n == '.' && !dot) {
          dot = true;
          token.push_back(n);
          ++i;
        } else if (n == 'e' || n == 'E') {
          token.push_back(n);
          ++i;
          // A sign belongs to the number only directly after the exponent letter; anywhere else it
          // ends the token.
          if (i < svg.size() && (svg[i] == '-' || svg[i] == '+')) token.push_back(svg[i++]);
        } else {
          break;
        }
      }
      out.push_back(std::move(token));
      continue;
    }
    ++i;  // separators and anything else
  }
  return out;
}

VectorGlyph::VectorGlyph(double viewBoxWidth, double viewBoxHeight, std::string_view svg)
    : width_(viewBoxWidth), height_(viewBoxHeight) {
  const auto list = tokens(svg);
  // Data that begins with a number is read as if an M stood before it.
  char command = 'M';
  std::size_t i = 0;
  GlyphPoint current, start;
  while (i < list.size()) {
    // A token that isn't a letter leaves `command` as it was, so one letter can serve several
    // groups of operands: "L1 1 2 2" draws two lines.
    if (std::isalpha(static_cast<unsigned char>(list[i][0]))) {
      command = list[i][0];
      ++i;
      // A command letter at the very end draws nothing but Z.
      if (i >= list.size() && command != 'Z' && command != 'z') break;
    }
    const bool relative = std::islower(static_cast<unsigned char>(command));
    // Taken once per group, before `current` moves. All three points of a relative curve therefore
    // count from the point where the curve begins.
    const GlyphPoint offset = relative ? current : GlyphPoint{};
    auto at = [&](std::size_t k) { return number(list, k); };
    switch (std::toupper(static_cast<unsigned char>(command))) {
      case 'M': {
        const GlyphPoint p{offset.x + at(i), offset.y + at(i + 1)};
        elements_.push_back({GlyphElement::Kind::move, p, {}, {}});
        current = start = p;
        // Further pairs after a move are lines, as SVG defines: "M0 0 5 5" moves to the origin and
        // then draws to (5, 5). The case is kept, so the pairs after "m" stay relative.
        command = relative ? 'l' : 'L';
        i += 2;
        break;
      }
      case 'L': {
        const GlyphPoint p{offset.x + at(i), offset.y + at(i + 1)};
        elements_.push_back({GlyphElement::Kind::line, p, {}, {}});
        current = p;
        i += 2;
        break;
      }
      case 'H': {
        // The y comes from the current point and not from `offset`, which is zero for an absolute
        // H. V does the same with x.
        const GlyphPoint p{offset.x + at(i), current.y};
        elements_.push_back({GlyphElement::Kind::line, p, {}, {}});
        current = p;
        i += 1;
        break;
      }
      case 'V': {
        const GlyphPoint p{current.x, offset.y + at(i)};
        elements_.push_back({GlyphElement::Kind::line, p, {}, {}});
        current = p;
        i += 1;
        break;
      }
      case 'C': {
        const GlyphPoint c1{offset.x + at(i), offset.y + at(i + 1)};
        const GlyphPoint c2{offset.x + at(i + 2), offset.y + at(i + 3)};
        const GlyphPoint p{offset.x + at(i + 4), offset.y + at(i + 5)};
        elements_.push_back({GlyphElement::Kind::cubic, p, c1, c2});
        current = p;
        i += 6;
        break;
      }
      case 'Z': {
        elements_.push_back({GlyphElement::Kind::close, start, {}, {}});
        // The pen returns to the start of the subpath, so a relative command after Z counts from
        // there and not from the last point drawn.
        current = start;
        // Numbers right after a close would repeat the close for ever; they
        // are skipped up to the next command.
        while (i < list.size() && !std::isalpha(static_cast<unsigned char>(list[i][0]))) ++i;
        break;
      }
      default:
        ++i;
        break;
    }
  }
}

// The box sizes must not be zero, as both are divisors. A 20 x 20 glyph in a rectangle 40 wide and
// 20 high has sx = 2 and sy = 1, so (3, 5) lands 6 right of and 5 below the rectangle's corner.
std::vector<GlyphElement> VectorGlyph::path(GlyphRect rect) const {
  const double sx = rect.width / width_;
  const double sy = rect.height / height_;
  auto map = [&](GlyphPoint p) { return GlyphPoint{rect.x + sx * p.x, rect.y + sy * p.y}; };
  std::vector<GlyphElement> out;
  out.reserve(elements_.size());
  // Control points are mapped for each kind, though they carry meaning only for cubics.
  for (const auto& e : elements_) out.push_back({e.kind, map(e.to), map(e.c1), map(e.c2)});
  return out;
}

// The artwork: our own, on a 20 x 20 grid.
const VectorGlyph& VectorGlyph::person() {
  // The adjacent literals join into one string with two closed subpaths, the head and the
  // shoulders.
  static const VectorGlyph glyph(
      20, 20,
      "M10 2.5C12.2 2.5 13.75 4.1 13.75 6.25C13.75 8.4 12.2 10 10 10C7.8 10 6.25 8.4 6.25 6.25C6.25 4.1 7.8 2.5 10 2.5Z"
      "M3.5 17.5C3.5 14.2 6.3 11.75 10 11.75C13.7 11.75 16.5 14.2 16.5 17.5C16.5 17.9 16.2 18.25 15.75 18.25H4.25"
      "C3.8 18.25 3.5 17.9 3.5 17.5Z");
  return glyph;
}

const VectorGlyph& VectorGlyph::envelope() {
  // Four closed subpaths: the flap, the two sides and the bottom. The gaps between them draw the
  // folds.
  static const VectorGlyph glyph(20, 20,
                                 "M2.5 5.5L10 11L17.5 5.5V5C17.5 4.45 17.05 4 16.5 4H3.5C2.95 4 2.5 4.45 2.5 5Z"
                                 "M2.5 7.3V14.2L7.2 10.75Z"
                                 "M17.5 7.3V14.2L12.8 10.75Z"
                                 "M2.5 15V15.1C2.5 15.6 2.95 16 3.5 16H16.5C17.05 16 17.5 15.6 17.5 15.1V15L11.7 11.8"
                                 "L10 13L8.3 11.8Z");
  return glyph;
}

const VectorGlyph& VectorGlyph::trash() {
  // The ribs wind against the body, so they stay open under a non-zero fill.
  static const VectorGlyph glyph(20, 20,
                                 "M3 5H17V6.5H15.9L15 16.6C14.9 17.4 14.3 18 13.5 18H6.5C5.7 18 5.1 17.4 5 16.6L4.1 6.5H3Z"
                                 "M6.5 4.25V3C6.5 2.45 6.95 2 7.5 2H12.5C13.05 2 13.5 2.45 13.5 3V4.25H12V3.5H8V4.25Z"
                                 "M6.9 8.25V15.5H8.1V8.25Z"
                                 "M9.4 8.25V15.5H10.6V8.25Z"
                                 "M11.9 8.25V15.5H13.1V8.25Z");
  return glyph;
}

}  // namespace kit
