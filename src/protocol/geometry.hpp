#pragma once

namespace protocol {

// Double-precision geometry; payloads narrow it to f32 on the wire.
struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

}  // namespace protocol
