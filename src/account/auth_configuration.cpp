/*
 * Reads the sign-in settings from the bundle and turns them into a checked AuthConfiguration, or
 * none when host or key is missing or the host is malformed. An unusable code lifetime does not
 * fail the whole; the default stays.
 */
#include "account/auth_configuration.hpp"

#include <cerrno>
#include <cstdlib>

#include "account/text.hpp"
#include "platform/bundle_settings.hpp"

namespace account {

namespace {

std::optional<std::string> setting(const platform::BundleSettings& bundle, std::string_view key) {
  auto raw = bundle.rawText(key);
  if (!raw) return std::nullopt;
  auto trimmed = trimmedWhitespaceAndNewlines(*raw);
  // A blank value and one that still begins with "$(", an unfilled build variable, both count as
  // missing.
  if (trimmed.empty() || trimmed.starts_with("$(")) return std::nullopt;
  return trimmed;
}

// The whole text must be one number, as the platform's conversion reads it.
std::optional<double> wholeNumber(const std::string& text) {
  // strtod skips leading blanks by itself, so they are refused here.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // The conversion must reach the end of the text: "3600" passes, "3600s" stops at the s and is
  // refused. ERANGE marks values outside a double's range; strtod does not clear errno on success,
  // hence the zero above.
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return value;
}

// Only host names made of the characters a URL's authority allows parse.
bool parsesAsHost(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host) {
    bool ok = std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '_' || c == '[' || c == ']' || c == '%' ||
              c == '~' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
              c == '+' || c == ',' || c == ';' || c == '=' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::optional<AuthConfiguration> AuthConfiguration::fromBundle(const platform::BundleSettings& bundle) {
  auto host = setting(bundle, "MacTavrinSupabaseHost");
  if (!host) return std::nullopt;
  auto key = setting(bundle, "MacTavrinSupabasePublishableKey");
  if (!key) return std::nullopt;
  if (host->find('/') != std::string::npos) return std::nullopt;
  if (!parsesAsHost(*host)) return std::nullopt;
  AuthConfiguration configuration;
  configuration.authURL = "https://" + *host + "/auth/v1";
  configuration.publishableKey = *key;
  if (auto lifetime = setting(bundle, "MacTavrinEmailCodeLifetime"))
    if (auto value = wholeNumber(*lifetime)) configuration.emailCodeLifetime = *value;
  return configuration;
}

bool appleWebSignInMode(const platform::BundleSettings* bundle) {
  if (!bundle) return false;
  auto raw = bundle->rawText("MacTavrinAppleWebSignIn");
  if (!raw) return false;
  std::string_view text(*raw);
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Compared in upper case, so " yes " and "Yes" both allow it; a line feed around the word is not
  // trimmed and gives false.
  return asciiUppercased(text) == "YES";
}

}  // namespace account
