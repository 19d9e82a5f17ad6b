#include "platform/log_text.hpp"

#include "protocol/bytes.hpp"

namespace platform {

std::string logSafe(std::string_view text) {
  constexpr std::size_t limit = maxLogTextBytes;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls, DEL, and the C1 controls (U+0080 to U+009F, C2 80 to C2 9F).
    const bool c1 = c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9f;
    const bool control = c < 0x20 || c == 0x7f || c1;
    if (out.size() + (control ? 4 : 1) > limit) break;
    if (control) {
      const auto code = c1 ? static_cast<unsigned char>(text[++i]) : c;
      out += "\\x";
      out.push_back(hex[code >> 4]);
      out.push_back(hex[code & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  // Never end inside a UTF-8 sequence.
  return std::string(protocol::utf8Prefix(out, out.size()));
}

}  // namespace platform
