/*
 * Reads the bundle's update settings and judges web manifests, with one cached address as its only
 * state. A network answer goes through fromResponse, where decode checks the form and validated()
 * the values; compareVersions then ranks version and build for isNewer. Parsers refuse bad input
 * with an empty optional or an error text, whereas the comparison reads unreadable pieces as 0, so
 * a manifest's strictness comes from validated() and not from comparing.
 */
#include "updates/update_config.hpp"

#include <charconv>
#include <nlohmann/json.hpp>

#ifndef HOST_UPDATE_MANIFEST_HOST
#define HOST_UPDATE_MANIFEST_HOST ""
#endif

namespace updates {

namespace {

// The length of the blank that starts `text` (0 when none): ASCII space and
// tab, and the Unicode space separators in UTF-8.
std::size_t leadingBlank(std::string_view text) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (c == ' ' || c == '\t') return 1;
  // Reading past the end gives 0, which matches none of the expected bytes, so a truncated
  // sequence counts as no blank.
  auto at = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; };
  if (c == 0xC2 && at(1) == 0xA0) return 2;                            // U+00A0
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;           // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) return 3;  // U+2000–200A, U+202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;           // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;           // U+3000
  return 0;
}

// Tries the last one, two and three bytes and accepts a length only when one blank fills exactly
// that tail. For a text ending in C2 A0, the tail A0 alone is no blank, while the two-byte tail
// matches and gives 2.
std::size_t trailingBlank(std::string_view text) {
  for (std::size_t n : {std::size_t(1), std::size_t(2), std::size_t(3)}) {
    if (text.size() < n) break;
    if (leadingBlank(text.substr(text.size() - n)) == n) return n;
  }
  return 0;
}

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// std::from_chars takes a leading minus but no plus, so one plus is removed by hand. The sign
// after it is checked because "+-5" would otherwise read as -5. Trailing characters and values
// beyond 64 bits give none.
std::optional<std::int64_t> parseInt64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Stricter than parseInt64: signs are refused as well. 9223372036854775807 passes,
// 9223372036854775808 doesn't fit.
bool fitsInt64Digits(std::string_view text) { return allDigits(text) && parseInt64(text).has_value(); }

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trimBlanks(std::string_view text) {
  while (std::size_t n = leadingBlank(text)) text.remove_prefix(n);
  while (std::size_t n = trailingBlank(text)) text.remove_suffix(n);
  return text;
}

std::optional<ParsedURL> parseURL(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!isAlpha(scheme.front())) return std::nullopt;
  for (char c : scheme)
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  auto rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  // Without a delimiter find_first_of returns npos, and substr takes the whole rest.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last "@" ends the user part, so an earlier "@" doesn't become the start of the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  // A bracketed host contains colons of its own, so it is cut at the closing bracket before a port
  // is looked for. The brackets stay part of the host.
  if (host.starts_with('[')) {
    const auto close = host.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto after = host.substr(close + 1);
    if (!after.empty() && !after.starts_with(':')) return std::nullopt;
    host = host.substr(0, close + 1);
  } else if (auto port = host.find(':'); port != std::string_view::npos) {
    const auto digits = host.substr(port + 1);
    // An empty port, as in "h:", passes this loop.
    for (char c : digits)
      if (c < '0' || c > '9') return std::nullopt;
    host = host.substr(0, port);
  }
  return ParsedURL{std::string(scheme), std::string(host)};
}

bool isHTTPSWithHost(std::string_view text) {
  auto url = parseURL(text);
  return url && url->scheme == "https" && !url->host.empty();
}

// Four characters carry 24 bits, cut into three bytes less one for each padding sign: "TWE=" gives
// the two bytes "Ma". Empty text decodes to an empty string, not to none.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        values[k] = 0;
        ++padding;
        continue;
      }
      // Refuses a character that follows padding, such as the "A" in "TQ=A".
      if (padding) return std::nullopt;
      // The length 64 keeps the array's terminating null out of the search, so a null byte in the
      // text is refused.
      const char* found = std::char_traits<char>::find(base64Alphabet, 64, c);
      if (!found) return std::nullopt;
      values[k] = int(found - base64Alphabet);
    }
    const unsigned triple = (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) |
                            unsigned(values[3]);
    out.push_back(char((triple >> 16) & 0xFF));
    if (padding < 2) out.push_back(char((triple >> 8) & 0xFF));
    if (padding < 1) out.push_back(char(triple & 0xFF));
  }
  return out;
}

// Both settings must be usable, or there is no configuration. The feed is judged and kept as
// written, so a plain space beside it makes it unusable, while the key is trimmed first.
std::optional<MacUpdateConfig> MacUpdateConfig::fromBundle(const platform::BundleSettings& bundle) {
  auto feed = bundle.rawText(feedURLSetting);
  if (!feed) return std::nullopt;
  auto url = parseURL(*feed);
  if (!url || url->scheme != "https" || url->host.empty()) return std::nullopt;
  auto key = bundle.rawText(publicEDKeySetting);
  if (!key) return std::nullopt;
  const auto trimmed = trimBlanks(*key);
  auto decoded = decodeBase64(trimmed);
  // 32 bytes correspond to 44 Base64 characters, the last one padding. The decoded bytes serve
  // only for this check; the text is what gets stored.
  if (!decoded || decoded->size() != 32) return std::nullopt;
  return MacUpdateConfig{*feed, std::string(trimmed)};
}

const std::string& builtInManifestURL() {
  static const std::string address = std::string_view(HOST_UPDATE_MANIFEST_HOST).empty()
                                         ? std::string()
                                         : std::string("https://") + HOST_UPDATE_MANIFEST_HOST + "/api/mac/latest";
  return address;
}

// An unusable setting is treated like a missing one and falls through to the built-in address.
std::string manifestURL(const platform::BundleSettings& bundle) {
  if (auto raw = bundle.rawText(manifestURLSetting)) {
    const auto trimmed = trimBlanks(*raw);
    if (!trimmed.empty() && isHTTPSWithHost(trimmed)) return std::string(trimmed);
  }
  return builtInManifestURL();
}

// Fields are read in a fixed order and the first bad one supplies the error text. Further keys are
// ignored. An empty version still passes here, since values other than the URL's form are left to
// validated().
std::expected<MacUpdateManifest, std::string> MacUpdateManifest::decode(std::string_view text) {
  // The last argument turns parse exceptions off; broken text comes back as a discarded value.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::unexpected("not JSON");
  if (!json.is_object()) return std::unexpected("not an object");
  auto stringAt = [&](const char* key) -> std::expected<std::string, std::string> {
    auto it = json.find(key);
    if (it == json.end()) return std::unexpected(std::string("missing ") + key);
    if (!it->is_string()) return std::unexpected(std::string(key) + ": not a string");
    return std::string(trimBlanks(it->get_ref<const std::string&>()));
  };
  MacUpdateManifest manifest;
  auto version = stringAt("version");
  if (!version) return std::unexpected(version.error());
  manifest.version = *version;
  {
    auto it = json.find("build");
    if (it == json.end()) return std::unexpected("missing build");
    if (it->is_string()) {
      manifest.build = std::string(trimBlanks(it->get_ref<const std::string&>()));
    } else if (it->is_number_integer()) {
      // Signed and unsigned values are read apart so that a build above the signed maximum is
      // printed unwrapped. validated() then refuses it as too large, and a negative build for its
      // sign.
      manifest.build = it->is_number_unsigned() ? std::to_string(it->get<std::uint64_t>())
                                                : std::to_string(it->get<std::int64_t>());
    } else {
      return std::unexpected("build: not an integer");
    }
  }
  auto download = stringAt("downloadURL");
  if (!download) return std::unexpected(download.error());
  if (!parseURL(*download)) return std::unexpected("downloadURL: not a URL");
  manifest.downloadURL = *download;
  auto sha = stringAt("sha256");
  if (!sha) return std::unexpected(sha.error());
  manifest.sha256 = *sha;
  return manifest;
}

// The build is written as a string even if it arrived as a number; decode takes both.
std::string MacUpdateManifest::encode() const {
  nlohmann::ordered_json json;
  json["version"] = version;
  json["build"] = build;
  json["downloadURL"] = downloadURL;
  json["sha256"] = sha256;
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<MacUpdateManifest> MacUpdateManifest::fromResponse(std::string_view body, int status) {
  if (status != 200) return std::nullopt;
  auto manifest = decode(body);
  // decode's error text is dropped, so a caller can't tell a bad status from a bad body.
  if (!manifest || !manifest->validated()) return std::nullopt;
  return *manifest;
}

bool MacUpdateManifest::validated() const {
  std::string_view rest = version;
  // Every piece between dots must be a number: "1.4.2" passes, but "1.4." leaves an empty last
  // piece and fails.
  while (true) {
    const auto dot = rest.find('.');
    if (!fitsInt64Digits(rest.substr(0, dot))) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (!fitsInt64Digits(build)) return false;
  if (!isHTTPSWithHost(downloadURL)) return false;
  if (sha256.size() != 64) return false;
  for (char c : sha256)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::vector<std::int64_t> versionNumbers(std::string_view version) {
  std::vector<std::int64_t> numbers;
  while (!version.empty()) {
    const auto dot = version.find('.');
    const auto piece = version.substr(0, dot);
    // An empty piece adds nothing, while an unreadable one adds 0 and keeps its place: "1..3b"
    // gives {1, 0}.
    if (!piece.empty()) numbers.push_back(parseInt64(trimBlanks(piece)).value_or(0));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return numbers;
}

// Compares numbers, not text, so "1.10" is above "1.9". The shorter version is filled up with
// zeros: "1.2" equals "1.2.0", and then the build decides.
int compareVersions(std::string_view versionA, std::string_view buildA, std::string_view versionB,
                    std::string_view buildB) {
  const auto a = versionNumbers(versionA);
  const auto b = versionNumbers(versionB);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const auto x = i < a.size() ? a[i] : 0;
    const auto y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y ? 1 : -1;
  }
  const auto x = parseInt64(trimBlanks(buildA)).value_or(0);
  const auto y = parseInt64(trimBlanks(buildB)).value_or(0);
  return x == y ? 0 : (x > y ? 1 : -1);
}

// The same version and build is not newer, so a running copy isn't offered itself.
bool MacUpdateManifest::isNewer(std::string_view runningVersion, std::string_view runningBuild) const {
  return compareVersions(version, build, runningVersion, runningBuild) > 0;
}

}  // namespace updates
