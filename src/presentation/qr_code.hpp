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
  // Finder, alignment and timing patterns, format and version fields: the
  // modules that carry no codeword.
  std::vector<bool> function;
  bool at(int x, int y) const { return dark[index(x, y)]; }
  bool isFunction(int x, int y) const { return function[index(x, y)]; }
  bool operator==(const QrModuleMatrix&) const = default;

 private:
  std::size_t index(int x, int y) const { return std::size_t(y) * std::size_t(side) + std::size_t(x); }
};

// The text's UTF-8 bytes at the highest error correction, which the centre
// plate needs; none when the text does not fit a code.
std::optional<QrModuleMatrix> qrModuleMatrix(std::string_view payload);

// For each module, row-major, the codeword it carries in the symbol's
// placement order; -1 for function modules and the remainder bits.
std::vector<int> qrCodewordOfModules(const QrModuleMatrix& matrix);

// The side in modules of the largest plate, centred on the module grid and at
// most `most` modules wide, that reaches no more than a sixth of the
// codewords: level H restores about 30 % of them, and the other half of that
// is left for the misreads of a camera. A central alignment pattern keeps the
// plate within two modules of it. 0 when even the smallest would not do.
int qrPlateModules(const QrModuleMatrix& matrix, int most);

struct QrGeometry {
  // Where the modules start, on both axes; at least the quiet zone.
  double quietZone = 0;
  double module = 0;
  // Each module overlaps its right and lower neighbours so no seams show.
  double moduleOverlap = 0.25;
  int plateModules = 0;  // 0 when the plate is not fitted to the modules
  double plateOrigin = 0;  // the plate's left and top edge; the icon shares its centre
  double plateSide = 0;
  double plateRadius = 0;
  double iconSide = 0;
  bool operator==(const QrGeometry&) const = default;
};

// The square's proportions for `side` points holding `modules` modules per
// row; zero modules leave the module size at 0.
QrGeometry qrGeometry(double side, int modules);

// The same square drawn on a screen of `pixelsPerPoint`: modules of whole
// pixels centred inside the quiet zone, and the plate and its icon shrunk to
// whole modules that the code can lose. Without a matrix, the plain
// proportions.
QrGeometry qrGeometry(double side, const QrModuleMatrix* matrix, double pixelsPerPoint);

}  // namespace presentation
