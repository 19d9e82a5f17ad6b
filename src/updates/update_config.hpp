#pragma once
// What the bundle says about updating: the update framework's feed and key,
// the web manifest's address, and the manifest itself with its form checks
// and the newer-than rule.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle_settings.hpp"

namespace updates {

// Settings of the bundle (Contents/Info.json).
inline constexpr std::string_view feedURLSetting = "MacTavrinUpdateFeedURL";
inline constexpr std::string_view publicEDKeySetting = "MacTavrinUpdatePublicEDKey";
inline constexpr std::string_view manifestURLSetting = "MacTavrinUpdateManifestURL";

// A URL split into the parts the update code judges. Only absolute URLs with
// an authority ("scheme://host…") parse; whitespace and control characters
// anywhere make a text unparsable.
struct ParsedURL {
  std::string scheme;  // as written
  std::string host;    // may be empty ("https:///x")
  bool operator==(const ParsedURL&) const = default;
};
std::optional<ParsedURL> parseURL(std::string_view text);
// Scheme exactly "https" and a non-empty host.
bool isHTTPSWithHost(std::string_view text);

// Leading and trailing blanks: the space-class characters and the tab, not
// line breaks.
std::string_view trimBlanks(std::string_view text);

struct MacUpdateConfig {
  std::string feedURL;
  std::string publicEDKey;  // the trimmed Base64 text
  bool operator==(const MacUpdateConfig&) const = default;

  // None when the framework path is not usable.
  static std::optional<MacUpdateConfig> fromBundle(const platform::BundleSettings& bundle);
};

// Standard Base64 without tolerance for line breaks or stray characters.
std::optional<std::string> decodeBase64(std::string_view text);

// The built-in manifest address: "https://" + the build setting
// HOST_UPDATE_MANIFEST_HOST + "/api/mac/latest"; empty when the build sets
// no host.
const std::string& builtInManifestURL();
// The bundle's manifest address when it is a usable https URL, else the
// built-in one (empty: the web path is not configured).
std::string manifestURL(const platform::BundleSettings& bundle);

struct MacUpdateManifest {
  std::string version;
  std::string build;
  std::string downloadURL;
  std::string sha256;
  bool operator==(const MacUpdateManifest&) const = default;

  // The JSON form; the error text names what failed.
  static std::expected<MacUpdateManifest, std::string> decode(std::string_view json);
  std::string encode() const;
  // None unless the status is 200, the body decodes and the manifest passes
  // validated().
  static std::optional<MacUpdateManifest> fromResponse(std::string_view body, int status);

  bool validated() const;
  bool isNewer(std::string_view runningVersion, std::string_view runningBuild) const;
};

// Version texts as numbers for comparison: pieces at ".", empty pieces
// dropped, each blank-trimmed and read as a signed 64-bit integer (else 0).
std::vector<std::int64_t> versionNumbers(std::string_view version);
// -1, 0 or 1 for (version a, build a) against (version b, build b).
int compareVersions(std::string_view versionA, std::string_view buildA, std::string_view versionB,
                    std::string_view buildB);

}  // namespace updates
