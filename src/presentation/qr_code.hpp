#pragma once
// The modules of a QR code for a text, and where the code's square puts its
// quiet zone, modules, centre plate and icon.
#include <optional>
#include <string_view>
#include <vector>

namespace presentation {

struct QrModuleMatrix {
  int side = 0;  // modules per row, without any margin
  std::vector<bool> dark;  // row-major, row 0 at the top
  bool at(int x, int y) const { return dark[std::size_t(y) * std::size_t(side) + std::size_t(x)]; }
  bool operator==(const QrModuleMatrix&) const = default;
};

// The text's UTF-8 bytes at the highest error correction, which the centre
// plate needs; none when the text does not fit a code.
std::optional<QrModuleMatrix> qrModuleMatrix(std::string_view payload);

struct QrGeometry {
  double quietZone = 0;
  double module = 0;
  // Each module overlaps its right and lower neighbours so no seams show.
  double moduleOverlap = 0.25;
  double plateSide = 0;
  double plateRadius = 0;
  double iconSide = 0;
  bool operator==(const QrGeometry&) const = default;
};

// For a square of `side` points holding `modules` modules per row; zero
// modules leave the module size at 0.
QrGeometry qrGeometry(double side, int modules);

}  // namespace presentation
