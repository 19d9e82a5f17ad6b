#include "presentation/qr_code.hpp"

#include <qrencode.h>

#include <memory>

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
  // The encoder gives one byte per module with no margin; bit 0 marks dark.
  for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = (code->data[i] & 1) != 0;
  return matrix;
}

QrGeometry qrGeometry(double side, int modules) {
  QrGeometry geometry;
  geometry.quietZone = 29.0 * side / 600.0;
  geometry.module = modules > 0 ? (side - 2 * geometry.quietZone) / modules : 0.0;
  geometry.plateSide = 166.0 * side / 600.0;
  geometry.plateRadius = 43.0 * side / 600.0;
  geometry.iconSide = 144.0 * side / 600.0;
  return geometry;
}

}  // namespace presentation
