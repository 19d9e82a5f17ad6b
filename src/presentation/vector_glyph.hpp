#pragma once
// A shape from SVG path data (M L H V C Z, both cases), parsed once into its
// own coordinate space and stretched to the rectangle it is drawn in.
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct GlyphPoint {
  double x = 0, y = 0;
  bool operator==(const GlyphPoint&) const = default;
};

struct GlyphElement {
  enum class Kind { move, line, cubic, close };
  Kind kind = Kind::move;
  GlyphPoint to;            // move, line, cubic
  GlyphPoint c1, c2;        // cubic
  bool operator==(const GlyphElement&) const = default;
};

struct GlyphRect {
  double x = 0, y = 0, width = 0, height = 0;
};

class VectorGlyph {
 public:
  VectorGlyph(double viewBoxWidth, double viewBoxHeight, std::string_view svg);

  double viewBoxWidth() const { return width_; }
  double viewBoxHeight() const { return height_; }
  const std::vector<GlyphElement>& vector() const { return elements_; }
  // The path stretched to `rect`; the two scales are independent.
  std::vector<GlyphElement> path(GlyphRect rect) const;

  static std::vector<std::string> tokens(std::string_view svg);

  // The Account page's three glyphs, parsed once on first use.
  static const VectorGlyph& person();
  static const VectorGlyph& envelope();
  static const VectorGlyph& trash();

 private:
  double width_, height_;
  std::vector<GlyphElement> elements_;
};

}  // namespace kit
