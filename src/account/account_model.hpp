#pragma once
// The values every part of the account subsystem passes around: the signed-in
// backend user, the sign-in providers, what session storage yields at start,
// the one failure type of all account operations with its classification
// rules, the account tag, and small helpers for the sign-in screens' input.
// Plain values, usable from any thread.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace account {

enum class AuthProvider { apple, google, email };
inline constexpr std::array<AuthProvider, 3> allAuthProviders{AuthProvider::apple, AuthProvider::google,
                                                              AuthProvider::email};
std::string_view rawValue(AuthProvider provider);
std::optional<AuthProvider> authProviderFrom(std::string_view raw);

struct AccountProfile {
  std::optional<std::string> name;
  std::optional<AuthProvider> provider;
  std::optional<std::string> avatarURL;
  bool operator==(const AccountProfile&) const = default;
};

struct Account {
  std::string id;  // the backend's user id, canonical UUID text
  std::optional<std::string> email;
  AccountProfile profile;
  bool operator==(const Account&) const = default;
};

struct StoredAccount {
  Account account;
  bool isExpired = false;
  bool operator==(const StoredAccount&) const = default;
};

enum class AuthFailure {
  cancelled,
  offline,
  invalidOrExpiredCode,
  rateLimited,
  notConfigured,
  sessionInvalid,
  providerUnavailable,
  invalidCredentials,
  emailNotConfirmed,
  weakPassword,
  failed,
};

// The case name as written in the declaration ("invalidOrExpiredCode").
std::string_view caseName(AuthFailure failure);

template <typename T>
using AuthResult = std::expected<T, AuthFailure>;

inline constexpr std::array<int, 9> offlineURLErrorCodes{-1001, -1003, -1004, -1005, -1006,
                                                         -1009, -1018, -1019, -1020};

// Transport error classification.
AuthFailure authFailureFromURLErrorCode(int code);
// Backend error classification.
AuthFailure authFailureFrom(std::optional<int> status, const std::optional<std::string>& code,
                            const std::optional<std::string>& message);

// 16 bytes: the start of SHA-256 over "mactavrin-account-v1:" + lower-case UUID.
protocol::Bytes accountTag(const protocol::Uuid& account);

// One log line about a backend error, with the code and message redacted.
std::string authDiagnostic(std::string_view label, std::optional<int> status, const std::optional<std::string>& code,
                           const std::optional<std::string>& message);
// E-mail addresses, signed tokens and long token-like runs become
// "[redacted]"; line feeds become blanks; at most 200 characters and "…".
std::string redactedForLog(std::string_view text);

// The address to use, or none when the typed text is not an acceptable one.
std::optional<std::string> normalizedEmail(std::string_view typed);
// The ASCII digits of the typed text, at most the first six.
std::string signInCodeDigits(std::string_view typed);

struct AppleSignInNonce {
  std::string raw;     // 64 lower-case hex characters of 32 random bytes
  std::string hashed;  // lower-case hex SHA-256 of `raw`
};
// None when the secure random source fails; the sign-in cannot go on.
std::optional<AppleSignInNonce> makeAppleSignInNonce();

// Which provider a user last signed in with.
struct IdentityRecord {
  std::string provider;
  std::optional<std::chrono::system_clock::time_point> lastSignInAt;
};
std::optional<AuthProvider> signInProvider(const std::vector<IdentityRecord>& identities,
                                           const std::optional<std::string>& metadataProvider);

}  // namespace account
