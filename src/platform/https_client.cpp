/*
 * Maps request errors to numeric codes and words, and encodes and decodes the text of URL queries.
 * The two switches cover the same enum and have to grow together with it. formValue splits a query
 * into pairs first and decodes the pieces afterwards, so a '&' or '=' that percentEncode escaped
 * inside a value does not cut it short.
 */
#include "platform/https_client.hpp"

#include <cctype>

namespace platform {

int HttpsError::urlErrorCode() const {
  switch (kind) {
    case HttpsErrorKind::cancelled: return -999;
    case HttpsErrorKind::timedOut: return -1001;
    case HttpsErrorKind::cannotFindHost: return -1003;
    case HttpsErrorKind::cannotConnect: return -1004;
    case HttpsErrorKind::connectionLost: return -1005;
    case HttpsErrorKind::secureConnectionFailed: return -1200;
    case HttpsErrorKind::bodyTooLarge: return -1103;
    case HttpsErrorKind::badRequest: return -1000;
    case HttpsErrorKind::failed: return -1;
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point at a forgotten one.
  return -1;
}

const char* describe(HttpsErrorKind kind) {
  switch (kind) {
    case HttpsErrorKind::cancelled: return "cancelled";
    case HttpsErrorKind::timedOut: return "timed out";
    case HttpsErrorKind::cannotFindHost: return "cannot find host";
    case HttpsErrorKind::cannotConnect: return "cannot connect";
    case HttpsErrorKind::connectionLost: return "connection lost";
    case HttpsErrorKind::secureConnectionFailed: return "secure connection failed";
    case HttpsErrorKind::bodyTooLarge: return "body too large";
    case HttpsErrorKind::badRequest: return "bad request";
    case HttpsErrorKind::failed: return "failed";
  }
  return "failed";
}

std::string percentEncode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because std::isalnum is undefined for negative values and c >> 4 must index 0 to 15:
  // a slash, 0x2F, becomes %2F.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

namespace {
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// A '%' without two hex digits after it is kept as it stands, so "50%" stays "50%" and decoding
// never fails.
std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out.push_back(char(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}
}  // namespace

// The first match wins, and a name without '=' gives an empty string, not none.
std::optional<std::string> formValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    auto end = query.find('&');
    auto pair = query.substr(0, end);
    auto eq = pair.find('=');
    if (percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1));
    // npos + 1 wraps to 0, so without this break the last pair would be examined forever.
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return std::nullopt;
}

}  // namespace platform
