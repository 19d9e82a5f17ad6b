#pragma once
// The short-lived signed token with which a phone proves that it is signed in
// to the Mac's account, and the reading of the verify keys from the bundle.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "security/crypto.hpp"

namespace security::AccountAssertion {

using protocol::Bytes;
using protocol::ByteView;

inline constexpr std::size_t maxTokenBytes = 4096;
inline constexpr std::int64_t maxLifetimeSeconds = 86'400;
inline constexpr std::int64_t notBeforeToleranceSeconds = 60;
inline constexpr std::string_view sealingLabel = "Sorvell-v2 account-assertion";
inline constexpr std::string_view headerAlgorithm = "EdDSA";
inline constexpr std::string_view headerType = "tva-account+jwt";
inline constexpr std::string_view audience = "tavrin-mac";
inline constexpr std::string_view unsetIssuer = "unset:";

// The shared domain suffix of backend projects; the issuer is derived only
// from hosts that end with it.
#ifdef HOST_BACKEND_PROJECT_DOMAIN_SUFFIX
inline constexpr std::string_view backendProjectDomainSuffix = HOST_BACKEND_PROJECT_DOMAIN_SUFFIX;
#else
inline constexpr std::string_view backendProjectDomainSuffix = ".supabase.co";
#endif

enum class Failure {
  malformed,
  unknownKey,
  badSignature,
  wrongType,
  wrongIssuer,
  wrongAudience,
  notYetValid,
  expired,
  lifetimeTooLong,
  wrongDevice,
  wrongAccount,
};
// The case name, as log lines carry it.
const char* describe(Failure failure);

struct Claims {
  Bytes account;      // 16 bytes
  Bytes identityKey;  // 32 bytes
  std::chrono::sys_seconds issuedAt;
  std::chrono::sys_seconds notBefore;
  std::chrono::sys_seconds expires;
  bool operator==(const Claims&) const = default;
};

// One setting of the bundle's information dictionary: its value when it is
// text, none when absent or of another type.
using InfoLookup = std::function<std::optional<std::string>(std::string_view key)>;

struct VerifyKeys {
  std::map<std::string, crypto::Ed25519PublicKey> keys;  // by "kid"
  std::string issuer;
  bool operator==(const VerifyKeys&) const = default;

  // A JSON object of key identifier → base64url raw Ed25519 public key; any
  // unusable entry makes the whole text unusable.
  static std::optional<VerifyKeys> parse(std::string_view text, std::string issuer);
  static std::optional<std::string> defaultIssuer(std::string_view backendHost);
  // MacTavrinAccountVerifyKeys with MacTavrinAccountIssuer (or the issuer
  // derived from MacTavrinSupabaseHost, else "unset:").
  static std::optional<VerifyKeys> fromInfoPlist(const InfoLookup& info);
};

// The trimmed text of a setting; empty or holding "$(" counts as none.
std::optional<std::string> infoPlistString(std::string_view key, const InfoLookup& info);

std::expected<Claims, Failure> verify(ByteView token, const VerifyKeys& keys, ByteView identityKey, ByteView account,
                                      platform::WallClock::time_point now);

crypto::SymmetricKey sealingKey(ByteView sharedSecret, ByteView salt);

// The token sealed in the session authentication response; none when it
// does not open.
std::optional<Bytes> openSealed(ByteView sealed, ByteView sharedSecret, ByteView transcriptHash);

}  // namespace security::AccountAssertion
