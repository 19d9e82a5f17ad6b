#pragma once
// The companion phone app's links: the iPhone link decided once from two
// bundle settings, judged on the raw setting text (URL libraries fold the
// letter case of scheme and host, and the accepted text is both the QR
// payload and the address opened), the fixed Google Play listing, and what
// the store badges say.
#include <optional>
#include <string>
#include <string_view>

namespace presentation {

inline constexpr std::string_view appStoreHost = "apps.apple.com";
inline constexpr std::string_view testFlightHost = "testflight.apple.com";
inline constexpr std::string_view makerWebHost = "tavrin.dev";
inline constexpr std::string_view codeHostingHost = "github.com";
inline constexpr std::string_view googlePlayHost = "play.google.com";
inline constexpr std::string_view androidPackageID = "dev.tavrin.phone";
inline constexpr std::string_view iPhoneAppURLSetting = "MacTavrinIPhoneAppURL";
inline constexpr std::string_view iPhoneAppStoreIDSetting = "MacTavrinIPhoneAppStoreID";

// An absolute URL split on its raw text, nothing folded or decoded. Only
// characters a URL may hold unescaped (and well-formed %-escapes) are
// accepted: no blanks, controls, line breaks or non-ASCII bytes.
struct RawURL {
  std::string scheme;
  bool hasAuthority = false;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::string host;  // without port or user part
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};
std::optional<RawURL> parseRawURL(std::string_view text);

// The iPhone link from the two raw settings (as stored, untrimmed).
std::optional<std::string> iPhoneAppStoreURL(const std::optional<std::string>& urlSetting,
                                             const std::optional<std::string>& storeIDSetting);
// A link on the App Store's host, in any letter case.
bool isAppStoreListing(std::string_view url);
const std::string& androidListingURL();

struct StoreBadgeTexts {
  std::string firstLine;
  std::string secondLine;
  std::string accessibilityLabel;
  bool operator==(const StoreBadgeTexts&) const = default;
};
StoreBadgeTexts appStoreBadge(bool listing);
StoreBadgeTexts googlePlayBadge();

}  // namespace presentation
