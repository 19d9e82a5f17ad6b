/*
 * Holds the account logic that needs no backend: mapping error details to failures, deriving
 * account tags, cleaning text for logs, and checking what the user typed. Its functions keep no
 * changing state between calls. Text bound for the log runs through three redactors in a fixed
 * order and is then shortened, and authDiagnostic() builds its line from such text. Input that
 * can't be used comes back as an empty optional or a general failure instead of an exception.
 */
#include "account/account_model.hpp"

#include <algorithm>
#include <cctype>
#include <regex>

#include "account/text.hpp"
#include "protocol/random.hpp"
#include "security/crypto.hpp"

namespace account {

std::string_view rawValue(AuthProvider provider) {
  switch (provider) {
    case AuthProvider::apple: return "apple";
    case AuthProvider::google: return "google";
    case AuthProvider::email: return "email";
  }
  return "email";
}

std::optional<AuthProvider> authProviderFrom(std::string_view raw) {
  // Searches through rawValue(), so each spelling is written down once. The match is exact, which
  // is why signInProvider() lowercases first.
  for (auto provider : allAuthProviders)
    if (rawValue(provider) == raw) return provider;
  return std::nullopt;
}

std::string_view caseName(AuthFailure failure) {
  switch (failure) {
    case AuthFailure::cancelled: return "cancelled";
    case AuthFailure::offline: return "offline";
    case AuthFailure::invalidOrExpiredCode: return "invalidOrExpiredCode";
    case AuthFailure::rateLimited: return "rateLimited";
    case AuthFailure::notConfigured: return "notConfigured";
    case AuthFailure::sessionInvalid: return "sessionInvalid";
    case AuthFailure::providerUnavailable: return "providerUnavailable";
    case AuthFailure::invalidCredentials: return "invalidCredentials";
    case AuthFailure::emailNotConfirmed: return "emailNotConfirmed";
    case AuthFailure::weakPassword: return "weakPassword";
    case AuthFailure::failed: return "failed";
  }
  return "failed";
}

AuthFailure authFailureFromURLErrorCode(int code) {
  if (code == -999) return AuthFailure::cancelled;
  if (std::find(offlineURLErrorCodes.begin(), offlineURLErrorCodes.end(), code) != offlineURLErrorCodes.end())
    return AuthFailure::offline;
  return AuthFailure::failed;
}

AuthFailure authFailureFrom(std::optional<int> status, const std::optional<std::string>& code,
                            const std::optional<std::string>& message) {
  // The code is the most specific hint and wins over message and status: "weak_password" with
  // status 429 gives weakPassword. An unknown code falls through to the tests below.
  if (code) {
    static const std::pair<std::string_view, AuthFailure> table[] = {
        {"otp_expired", AuthFailure::invalidOrExpiredCode},
        {"otp_invalid", AuthFailure::invalidOrExpiredCode},
        {"invalid_otp", AuthFailure::invalidOrExpiredCode},
        {"over_email_send_rate_limit", AuthFailure::rateLimited},
        {"over_request_rate_limit", AuthFailure::rateLimited},
        {"session_not_found", AuthFailure::sessionInvalid},
        {"refresh_token_not_found", AuthFailure::sessionInvalid},
        {"refresh_token_already_used", AuthFailure::sessionInvalid},
        {"bad_jwt", AuthFailure::sessionInvalid},
        {"user_not_found", AuthFailure::sessionInvalid},
        {"session_expired", AuthFailure::sessionInvalid},
        {"provider_disabled", AuthFailure::providerUnavailable},
        {"invalid_credentials", AuthFailure::invalidCredentials},
        {"email_not_confirmed", AuthFailure::emailNotConfirmed},
        {"weak_password", AuthFailure::weakPassword},
        {"same_password", AuthFailure::weakPassword},
    };
    for (const auto& [text, failure] : table)
      if (*code == text) return failure;
  }
  if (message) {
    // The message is lowercased first, so the phrases searched for must be written in lower case.
    auto lower = asciiLowercased(*message);
    if (lower.find("invalid login credentials") != std::string::npos) return AuthFailure::invalidCredentials;
    if (lower.find("unacceptable audience") != std::string::npos) return AuthFailure::providerUnavailable;
  }
  // An absent status never equals 429 and ends up as failed.
  if (status == 429) return AuthFailure::rateLimited;
  return AuthFailure::failed;
}

protocol::Bytes accountTag(const protocol::Uuid& account) {
  // Lowercasing makes the tag independent of how the UUID is printed. The prefix is part of the
  // hashed text, so changing it changes every tag and stored bindings stop matching.
  auto text = "mactavrin-account-v1:" + asciiLowercased(account.uuidString());
  auto digest = security::crypto::sha256(protocol::asBytes(text));
  // Keeps the first 16 of the 32 digest bytes. setAccount() ignores a previous tag of any other
  // length.
  digest.resize(16);
  return digest;
}

namespace {

bool isTokenChar(char c) {
  // The cast matters because isalnum is undefined for negative values, which a plain char can hold
  // for bytes of non-ASCII text.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
}
bool isEmailLocalChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool isEmailDomainChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-'; }
bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "[A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}", leftmost-longest as a
// backtracking engine finds it, without one (inputs may be long).
std::string redactEmails(std::string_view text) {
  std::string out;
  // Marks the end of the input already written out. The backward walk for the local part stops
  // there, so no character is used for two matches.
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '@') continue;
    std::size_t start = at;
    while (start > copied && isEmailLocalChar(text[start - 1])) --start;
    if (start == at) continue;
    std::size_t end = at + 1;
    while (end < text.size() && isEmailDomainChar(text[end])) ++end;
    // The longest domain that ends in "." and two or more letters, with at
    // least one character before that dot.
    std::size_t matchEnd = 0;
    for (std::size_t e = end; e > at + 1; --e) {
      std::size_t letters = 0;
      while (letters < e - (at + 1) && isAsciiLetter(text[e - 1 - letters])) ++letters;
      if (letters < 2) continue;
      std::size_t dot = e - 1 - letters;
      // If the domain so far is all letters, as in "a@bcom", dot lands on the "@" itself and the
      // first test rejects it.
      if (dot <= at + 1 || text[dot] != '.') continue;
      matchEnd = e;
      break;
    }
    // Zero can stand for no match because a real one ends after the "@".
    if (!matchEnd) continue;
    out.append(text.substr(copied, start - copied));
    out.append("[redacted]");
    copied = matchEnd;
    // The loop's own increment then continues exactly at matchEnd.
    at = matchEnd - 1;
  }
  out.append(text.substr(copied));
  return out;
}

// Compact signed tokens: "eyJ" + run, ".", run, optionally "." and run.
std::string redactSignedTokens(std::string_view text) {
  std::string out;
  std::size_t copied = 0;
  std::size_t i = 0;
  // Written as a sum because the size is unsigned: size() - 3 would wrap around for text shorter
  // than three characters.
  while (i + 3 <= text.size()) {
    if (text.substr(i, 3) != "eyJ") {
      ++i;
      continue;
    }
    std::size_t p = i + 3;
    while (p < text.size() && isTokenChar(text[p])) ++p;
    if (p >= text.size() || text[p] != '.') {
      ++i;
      continue;
    }
    std::size_t q = p + 1;
    while (q < text.size() && isTokenChar(text[q])) ++q;
    if (q == p + 1) {
      ++i;
      continue;
    }
    if (q < text.size() && text[q] == '.') {
      std::size_t r = q + 1;
      while (r < text.size() && isTokenChar(text[r])) ++r;
      // An empty third part isn't taken in, so "eyJa.b." becomes "[redacted]." with its last dot
      // kept.
      if (r > q + 1) q = r;
    }
    out.append(text.substr(copied, i - copied));
    out.append("[redacted]");
    copied = i = q;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redactLongRuns(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isTokenChar(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isTokenChar(text[end])) ++end;
    // A run of 31 characters stays and one of 32 goes entirely. Hyphens belong to runs, so a UUID
    // in its usual 36-character form is redacted too.
    if (end - i >= 32) out.append("[redacted]");
    else out.append(text.substr(i, end - i));
    i = end;
  }
  return out;
}

}  // namespace

std::string redactedForLog(std::string_view text) {
  // Long runs must come last. Done first, a token with a long first part would become
  // "[redacted].abc", which the token pattern no longer recognises, and its short remainder would
  // stay. Shortening follows all three, so a cut can't leave a piece too short to be recognised.
  auto result = redactLongRuns(redactSignedTokens(redactEmails(text)));
  std::replace(result.begin(), result.end(), '\n', ' ');
  return truncatedCharacters(result, 200, "\u2026");
}

std::string authDiagnostic(std::string_view label, std::optional<int> status, const std::optional<std::string>& code,
                           const std::optional<std::string>& message) {
  std::string line(label);
  // Absent or empty parts are left out: label "verify" with only status 429 gives "verify
  // status=429". The label itself goes in unredacted.
  if (status) line += " status=" + std::to_string(*status);
  if (code && !code->empty()) line += " code=" + redactedForLog(*code);
  if (message && !message->empty()) line += " message=" + redactedForLog(*message);
  return line;
}

std::optional<std::string> normalizedEmail(std::string_view typed) {
  auto trimmed = trimmedWhitespaceAndNewlines(typed);
  // Tested before the regex so that long input never reaches its backtracking matcher. 254
  // characters pass, 255 don't.
  if (characterCount(trimmed) > 254) return std::nullopt;
  if (trimmed.find("..") != std::string::npos) return std::nullopt;
  static const std::regex pattern(
      "^[A-Z0-9a-z._%+\\-]+@[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?(?:\\.[A-Za-z0-9](?:[A-Za-z0-9\\-]*[A-Za-z0-9])?)*"
      "\\.[A-Za-z]{2,}$");
  if (!std::regex_match(trimmed, pattern)) return std::nullopt;
  // Only the surrounding whitespace is removed; upper and lower case stay as typed.
  return trimmed;
}

std::string signInCodeDigits(std::string_view typed) {
  std::string digits;
  for (char c : typed) {
    // Skips everything but ASCII digits, so "123 456" gives "123456" and "12-34" gives "1234".
    // Callers must expect fewer than six digits, or none.
    if (c >= '0' && c <= '9') digits.push_back(c);
    if (digits.size() == 6) break;
  }
  return digits;
}

std::optional<AppleSignInNonce> makeAppleSignInNonce() {
  protocol::Bytes random(32);
  // If no randomness can be had, there is no nonce at all, not a predictable one.
  try {
    protocol::secureRandomFill(random);
  } catch (...) {
    return std::nullopt;
  }
  AppleSignInNonce nonce;
  nonce.raw = lowerHex(random);
  // The hash covers the 64-character hex text, not the 32 random bytes, so it can be recomputed
  // from nonce.raw as it stands.
  nonce.hashed = lowerHex(security::crypto::sha256(protocol::asBytes(nonce.raw)));
  security::crypto::wipe(random);
  return nonce;
}

std::optional<AuthProvider> signInProvider(const std::vector<IdentityRecord>& identities,
                                           const std::optional<std::string>& metadataProvider) {
  const IdentityRecord* latest = nullptr;
  // Identities without a sign-in date are passed over, and on equal dates the earlier one in the
  // list wins.
  for (const auto& identity : identities)
    if (identity.lastSignInAt && (!latest || *identity.lastSignInAt > *latest->lastSignInAt)) latest = &identity;
  std::optional<std::string> chosen;
  // The newest dated identity comes first, then the metadata, then the first identity. The choice
  // is final: if its name is unknown, the result is empty and the next source isn't tried.
  if (latest) chosen = latest->provider;
  else if (metadataProvider) chosen = metadataProvider;
  else if (!identities.empty()) chosen = identities.front().provider;
  if (!chosen) return std::nullopt;
  return authProviderFrom(asciiLowercased(*chosen));
}

}  // namespace account
