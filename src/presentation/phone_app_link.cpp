/*
 * Decides whether a configured text can serve as the iPhone link, and builds the store addresses
 * and badge texts. parseRawURL checks the characters first and then cuts the text into views from
 * the outside in, and iPhoneAppStoreURL and isAppStoreListing judge the resulting parts. An
 * accepted setting is returned as its trimmed text, not rebuilt from the parts, so the parser must
 * keep every part exactly as written for the checks to apply to what is returned.
 */
#include "presentation/phone_app_link.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "presentation/account_pages.hpp"

namespace presentation {

namespace {

// The cast matters: char may be signed, and the cctype functions are undefined for negative values
// other than EOF.
bool hexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// RFC 3986 unreserved, sub-delims, ":" "@" "/" "?" "#" "[" "]" and "%".
bool urlCharacter(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Drops controls, the space, DEL and all bytes from 0x80 up, so isalnum below sees ASCII only.
  if (u <= 0x20 || u >= 0x7F) return false;
  if (std::isalnum(u)) return true;
  constexpr std::string_view allowed = "-._~!$&'()*+,;=:@/?#[]%";
  return allowed.find(c) != std::string_view::npos;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool allowedIPhoneHost(std::string_view host) {
  const std::string lower = lowered(host);
  const std::array<std::string_view, 4> hosts{appStoreHost, testFlightHost, makerWebHost, codeHostingHost};
  return std::find(hosts.begin(), hosts.end(), lower) != hosts.end();
}

}  // namespace

std::optional<RawURL> parseRawURL(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!urlCharacter(text[i])) return std::nullopt;
    // Both hex digits must lie inside the text: "%4" at the end fails the length test before the
    // digits are read.
    if (text[i] == '%' && (i + 2 >= text.size() || !hexDigit(text[i + 1]) || !hexDigit(text[i + 2]))) return std::nullopt;
  }
  RawURL url;
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  url.scheme = std::string(scheme);
  auto rest = text.substr(colon + 1);
  // The fragment has to go before the query, since a "?" after the "#" belongs to the fragment:
  // "a?b#c?d" has query "b" and fragment "c?d".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    url.hasAuthority = true;
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    // Without a slash the path is empty; substr(npos) would throw.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last "@" ends the user part, and the first colon inside it splits name from password:
    // "a:b:c@host" gives user "a" and password "b:c".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      const auto userInfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const auto split = userInfo.find(':');
      url.user = std::string(userInfo.substr(0, split));
      if (split != std::string_view::npos) url.password = std::string(userInfo.substr(split + 1));
    }
    // A bracketed host may contain colons, so it is cut at "]" before a port is looked for. The
    // brackets stay in url.host.
    if (authority.starts_with("[")) {
      const auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      url.host = std::string(authority.substr(0, close + 1));
      authority.remove_prefix(close + 1);
      if (!authority.empty() && authority.front() != ':') return std::nullopt;
    } else {
      const auto port = authority.find(':');
      url.host = std::string(authority.substr(0, port));
      // The colon is kept, as in the bracketed branch, so the step below can strip one character
      // in either case.
      authority = port == std::string_view::npos ? std::string_view() : authority.substr(port);
    }
    if (!authority.empty()) {
      // A port: digits only.
      authority.remove_prefix(1);
      for (unsigned char c : authority)
        if (!std::isdigit(c)) return std::nullopt;
    }
    // Refuses brackets inside a plain host, as in "a[b]".
    if (url.host.find_first_of("[]") != std::string::npos && !url.host.starts_with("[")) return std::nullopt;
  }
  if (rest.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  url.path = std::string(rest);
  return url;
}

// The URL setting comes first; if it is absent or fails a check, the store ID is tried, and
// nullopt means neither was usable. A path of just "/" is not enough for the URL.
std::optional<std::string> iPhoneAppStoreURL(const std::optional<std::string>& urlSetting,
                                             const std::optional<std::string>& storeIDSetting) {
  if (urlSetting) {
    const std::string text = trimSpacesAndTabs(*urlSetting);
    if (const auto url = parseRawURL(text)) {
      // In this order; letter case counts for the scheme only.
      if (url->scheme == "https" && url->hasAuthority && !url->host.empty() && allowedIPhoneHost(url->host) &&
          !url->user && !url->password && url->path.size() > 1)
        return text;
    }
  }
  if (storeIDSetting) {
    const std::string digits = trimSpacesAndTabs(*storeIDSetting);
    // One to 12 ASCII digits: "123456" gives a path of "/app/id123456", while "id123456" is
    // refused.
    const bool valid = !digits.empty() && digits.size() <= 12 &&
                       std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (valid) return "https://" + std::string(appStoreHost) + "/app/id" + digits;
  }
  return std::nullopt;
}

// Doesn't trim, so a blank around the text makes it unparseable and the answer false.
bool isAppStoreListing(std::string_view text) {
  const auto url = parseRawURL(text);
  return url && url->hasAuthority && !url->host.empty() && lowered(url->host) == appStoreHost;
}

// Built on the first call and kept until the program ends, so the reference stays valid.
const std::string& androidListingURL() {
  static const std::string url =
      "https://" + std::string(googlePlayHost) + "/store/apps/details?id=" + std::string(androidPackageID);
  return url;
}

StoreBadgeTexts appStoreBadge(bool listing) {
  if (listing) return {"Download on the", "App Store", "Download on the App Store"};
  return {"Download for", "iPhone", "Download Tavrin for iPhone"};
}

StoreBadgeTexts googlePlayBadge() { return {"Get it on", "Google Play", "Get it on Google Play"}; }

}  // namespace presentation
