#include "presentation/qr_code.hpp"

#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace presentation {

std::optional<QrModuleMatrix> qrModuleMatrix(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(int(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0, QR_ECLEVEL_H),
      &QRcode_free);
  if (!code || code->width < 1) return std::nullopt;
  QrModuleMatrix matrix;
  matrix.side = code->width;
  const auto count = std::size_t(code->width) * std::size_t(code->width);
  matrix.dark.resize(count);
  matrix.function.resize(count);
  // The encoder gives one byte per module with no margin; bit 0 marks dark,
  // bit 7 the modules outside the codewords.
  for (std::size_t i = 0; i < count; ++i) {
    matrix.dark[i] = (code->data[i] & 0x01) != 0;
    matrix.function[i] = (code->data[i] & 0x80) != 0;
  }
  return matrix;
}

std::vector<int> qrCodewordOfModules(const QrModuleMatrix& matrix) {
  const int n = matrix.side;
  std::vector<int> codeword(std::size_t(n) * std::size_t(n), -1);
  int dataModules = 0;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) dataModules += matrix.isFunction(x, y) ? 0 : 1;
  const int codewords = dataModules / 8;
  // Two-module columns from the right, alternately upwards and downwards,
  // stepping over the vertical timing pattern in column 6.
  int bit = 0;
  for (int right = n - 1; right >= 1; right -= 2) {
    if (right == 6) right = 5;
    const bool upward = ((right + 1) & 2) == 0;
    for (int step = 0; step < n; ++step) {
      const int y = upward ? n - 1 - step : step;
      for (int x : {right, right - 1}) {
        if (matrix.isFunction(x, y)) continue;
        if (bit / 8 < codewords) codeword[std::size_t(y) * std::size_t(n) + std::size_t(x)] = bit / 8;
        ++bit;
      }
    }
  }
  return codeword;
}

namespace {

// Codewords a centred plate of `k` modules reaches: the icon on it can turn
// any of their modules either way.
std::size_t codewordsUnderPlate(const QrModuleMatrix& matrix, const std::vector<int>& codeword, int k) {
  const int first = (matrix.side - k) / 2;
  std::set<int> reached;
  for (int y = first; y < first + k; ++y)
    for (int x = first; x < first + k; ++x) {
      const int word = codeword[std::size_t(y) * std::size_t(matrix.side) + std::size_t(x)];
      if (word >= 0) reached.insert(word);
    }
  return reached.size();
}

// Where an alignment pattern sits in the middle, a reader looks for it near
// its expected place and fits its grid to whatever matches best: the edges of
// an icon reaching well past it can pass for one and bend the sampling of the
// code around it. The plate then stays within two modules of the pattern.
constexpr int plateAroundCentralAlignment = 5 + 2 * 2;

}  // namespace

int qrPlateModules(const QrModuleMatrix& matrix, int most) {
  const auto codeword = qrCodewordOfModules(matrix);
  int codewords = 0;
  for (int word : codeword) codewords = std::max(codewords, word + 1);
  const auto budget = std::size_t(codewords) / 6;
  // Same parity as the symbol, so the plate's edges fall on module edges.
  int k = std::clamp(most, 0, matrix.side);
  const int centre = matrix.side / 2;
  if (matrix.side % 2 == 1 && matrix.isFunction(centre, centre)) k = std::min(k, plateAroundCentralAlignment);
  if ((matrix.side - k) % 2 != 0) --k;
  for (; k > 0; k -= 2)
    if (codewordsUnderPlate(matrix, codeword, k) <= budget) return k;
  return 0;
}

QrGeometry qrGeometry(double side, int modules) {
  QrGeometry geometry;
  geometry.quietZone = 29.0 * side / 600.0;
  geometry.module = modules > 0 ? (side - 2 * geometry.quietZone) / modules : 0.0;
  geometry.plateSide = 166.0 * side / 600.0;
  geometry.plateRadius = 43.0 * side / 600.0;
  geometry.iconSide = 144.0 * side / 600.0;
  geometry.plateOrigin = (side - geometry.plateSide) / 2;
  return geometry;
}

QrGeometry qrGeometry(double side, const QrModuleMatrix* matrix, double pixelsPerPoint) {
  QrGeometry geometry = qrGeometry(side, matrix ? matrix->side : 0);
  if (!matrix || matrix->side < 1 || !(pixelsPerPoint > 0) || !(side > 0)) return geometry;
  const int n = matrix->side;
  // Whole pixels per module keep every edge sharp: no grey seams for a
  // reader's threshold to guess at.
  const double pixels = std::floor(side * pixelsPerPoint);
  const double quietPixels = std::ceil(geometry.quietZone * pixelsPerPoint);
  const double modulePixels = std::floor((pixels - 2 * quietPixels) / n);
  if (modulePixels >= 1) {
    geometry.module = modulePixels / pixelsPerPoint;
    geometry.quietZone = std::floor((pixels - modulePixels * n) / 2) / pixelsPerPoint;
  }
  // The plate keeps to whole modules, as large as its proportions allow and
  // no larger than the code can lose.
  const int most = int(std::floor(geometry.plateSide / geometry.module + 1e-9));
  const double plateShare = geometry.iconSide / geometry.plateSide;
  const double radiusShare = geometry.plateRadius / geometry.plateSide;
  geometry.plateModules = qrPlateModules(*matrix, most);
  geometry.plateSide = geometry.plateModules * geometry.module;
  geometry.plateRadius = radiusShare * geometry.plateSide;
  geometry.iconSide = plateShare * geometry.plateSide;
  geometry.plateOrigin = geometry.quietZone + (n - geometry.plateModules) / 2 * geometry.module;
  return geometry;
}

}  // namespace presentation
