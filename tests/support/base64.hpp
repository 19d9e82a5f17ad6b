#pragma once
// Standard Base64 with "=" padding, for the texts tests put where the host
// decodes Base64 (an update key, a signature).
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

inline std::string encodeBase64(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    unsigned triple = 0;
    for (std::size_t k = 0; k < 3; ++k)
      triple = (triple << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? alphabet[(triple >> (18 - 6 * k)) & 0x3F] : '=');
  }
  return out;
}

}  // namespace testsupport
