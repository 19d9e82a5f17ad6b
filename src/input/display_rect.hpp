#pragma once
#include <cmath>

namespace input {

// A rectangle in global display coordinates (points, origin top-left).
struct DisplayRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  // Null: a component that is not a finite number; empty: no area.
  bool isNullOrEmpty() const {
    return !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
           width <= 0 || height <= 0;
  }

  bool operator==(const DisplayRect&) const = default;
};

}  // namespace input
