#pragma once
// Whether and how this build signs in to the hosted backend, from the
// bundle's settings. Read once at start; nothing here changes later.
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class BundleSettings;
}

namespace account {

struct AuthConfiguration {
  std::string authURL;  // "https://" + host + "/auth/v1"
  std::string publishableKey;
  double emailCodeLifetime = 3600;  // seconds
  bool operator==(const AuthConfiguration&) const = default;

  // None when the bundle carries no usable backend host and key.
  static std::optional<AuthConfiguration> fromBundle(const platform::BundleSettings& bundle);
};

// Where the browser comes back after a web sign-in, and where e-mailed links
// point.
inline constexpr std::string_view authCallbackURL = "mactavrin://auth-callback";
inline constexpr std::string_view authCallbackScheme = "mactavrin";
inline constexpr std::string_view authCallbackHost = "auth-callback";

// MacTavrinAppleWebSignIn: "YES" (blanks and tabs trimmed, any letter case)
// allows Apple sign-in through the web route. A bundle without settings is
// passed as none.
bool appleWebSignInMode(const platform::BundleSettings* bundle);

}  // namespace account
