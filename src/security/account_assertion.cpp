/*
 * Verifies a three-part signed token against a set of keys and an expected device and account,
 * loads those keys from settings, and opens the sealed form of the token. verify works from format
 * through signature, claims and times to identity, and returns the first failure it meets. The
 * claims are parsed early, but their values are compared only after the signature holds.
 * openSealed recovers token bytes that verify can then check, and fromInfoPlist builds the
 * VerifyKeys that verify needs.
 */
#include "security/account_assertion.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "protocol/payloads/base64url.hpp"

namespace security::AccountAssertion {

namespace {

using Json = nlohmann::json;

// nlohmann::json parsing without exceptions; none for invalid JSON or a top
// level that is not an object.
std::optional<Json> parseObject(ByteView bytes) {
  Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// The pointer refers into object and is valid only while object lives unchanged. A key holding
// JSON null gives a non-null pointer, so callers still have to check the type.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> stringMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON number whose value is exactly a signed 64-bit integer.
std::optional<std::int64_t> integerMember(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr) return std::nullopt;
  // nlohmann::json stores a parsed non-negative integer as unsigned and a negative one as signed,
  // and is_number_integer is true for both. So -5 returns here and 5 goes to the next branch.
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    // Anything above 9223372036854775807 is refused, as the cast below would turn it into a
    // different number.
    if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return std::int64_t(u);
  }
  if (value->is_number_float()) {
    // Only doubles that still hold every integer exactly (|x| ≤ 2^53).
    double d = value->get<double>();
    // 1.7e9 is accepted as 1700000000, while 1.5 has a fraction and 1e16 is out of range. The
    // range test also keeps the cast to an integer defined.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9007199254740992.0) return std::nullopt;
    return std::int64_t(d);
  }
  return std::nullopt;
}

// length counts the decoded bytes, not the characters of the text. A missing, non-text,
// undecodable or wrongly sized value all give none.
std::optional<Bytes> decodedMember(const Json& object, const char* key, std::size_t length) {
  auto text = stringMember(object, key);
  if (!text) return std::nullopt;
  auto bytes = protocol::base64URLDecode(*text);
  if (!bytes || bytes->size() != length) return std::nullopt;
  return bytes;
}

// Empty pieces are kept so that stray separators show in the count: "a.b.c." gives four pieces and
// fails the test for three in verify. The pieces are views into text and must not outlive it.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(separator, start);
    if (end == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool isTrimmedSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isTrimmedSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isTrimmedSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string lowercasedASCII(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

const char* describe(Failure failure) {
  // Without a default case a compiler can warn when a new Failure is not listed; the return after
  // the switch covers values outside the enum.
  switch (failure) {
    case Failure::malformed: return "malformed";
    case Failure::unknownKey: return "unknownKey";
    case Failure::badSignature: return "badSignature";
    case Failure::wrongType: return "wrongType";
    case Failure::wrongIssuer: return "wrongIssuer";
    case Failure::wrongAudience: return "wrongAudience";
    case Failure::notYetValid: return "notYetValid";
    case Failure::expired: return "expired";
    case Failure::lifetimeTooLong: return "lifetimeTooLong";
    case Failure::wrongDevice: return "wrongDevice";
    case Failure::wrongAccount: return "wrongAccount";
  }
  return "unknown";
}

std::expected<Claims, Failure> verify(ByteView token, const VerifyKeys& keys, ByteView identityKey, ByteView account,
                                      platform::WallClock::time_point now) {
  auto fail = [](Failure f) { return std::unexpected(f); };

  // The size is checked first, which bounds the work of all later decoding and parsing.
  if (token.size() > maxTokenBytes) return fail(Failure::malformed);
  if (!protocol::isValidUTF8(token)) return fail(Failure::malformed);
  const std::string_view text(reinterpret_cast<const char*>(token.data()), token.size());

  auto pieces = splitKeepingEmpty(text, '.');
  if (pieces.size() != 3) return fail(Failure::malformed);
  auto headerBytes = protocol::base64URLDecode(pieces[0]);
  if (!headerBytes) return fail(Failure::malformed);
  auto claimBytes = protocol::base64URLDecode(pieces[1]);
  if (!claimBytes) return fail(Failure::malformed);
  auto signature = protocol::base64URLDecode(pieces[2]);
  if (!signature || signature->size() != crypto::ed25519SignatureLength) return fail(Failure::malformed);

  auto header = parseObject(*headerBytes);
  if (!header) return fail(Failure::malformed);
  auto claims = parseObject(*claimBytes);
  if (!claims) return fail(Failure::malformed);

  // A missing member is an empty optional, which equals no text, so it fails just as a wrong value
  // does. The algorithm is fixed here; the header cannot select another.
  if (stringMember(*header, "alg") != headerAlgorithm) return fail(Failure::wrongType);
  if (stringMember(*header, "typ") != headerType) return fail(Failure::wrongType);
  auto kid = stringMember(*header, "kid");
  if (!kid) return fail(Failure::unknownKey);
  // kid only picks among the keys that were passed in; the token cannot bring its own.
  auto key = keys.keys.find(*kid);
  if (key == keys.keys.end()) return fail(Failure::unknownKey);

  // The signing input is the two segments exactly as they stand in the token.
  const std::string_view signingInput = text.substr(0, pieces[0].size() + 1 + pieces[1].size());
  if (!key->second.verify(*signature, protocol::asBytes(signingInput))) return fail(Failure::badSignature);

  // ver has to be a JSON number: 1 passes, the text "1" does not.
  if (integerMember(*claims, "ver") != 1 || stringMember(*claims, "use") != "account") {
    return fail(Failure::wrongType);
  }
  if (stringMember(*claims, "iss") != keys.issuer) return fail(Failure::wrongIssuer);
  if (stringMember(*claims, "aud") != audience) return fail(Failure::wrongAudience);

  auto iat = integerMember(*claims, "iat");
  auto nbf = integerMember(*claims, "nbf");
  auto exp = integerMember(*claims, "exp");
  auto acct = decodedMember(*claims, "acct", 16);
  auto idk = decodedMember(*claims, "idk", 32);
  auto jti = stringMember(*claims, "jti");
  // From here on the optionals can be dereferenced. A correctly signed token that lacks one of
  // these claims is still malformed.
  if (!iat || !nbf || !exp || !acct || !idk || !jti) return fail(Failure::malformed);

  // Times in an impossible order share the failure of an overlong lifetime: expiry has to lie
  // after issue, and validity may not start before it.
  if (!(*iat < *exp) || *nbf < *iat) return fail(Failure::lifetimeTooLong);
  // exp > iat here, so the unsigned difference is the true one.
  const std::uint64_t lifetime = std::uint64_t(*exp) - std::uint64_t(*iat);
  // Exactly 86,400 seconds is allowed, 86,401 is not. A signed subtraction could overflow with a
  // very negative iat and a large exp.
  if (lifetime > std::uint64_t(maxLifetimeSeconds)) return fail(Failure::lifetimeTooLong);

  const double nowSeconds = std::chrono::duration<double>(now.time_since_epoch()).count();
  // The tolerance applies to the start only: with nbf 1000 and exp 2000, the token is valid from
  // 940 up to but not including 2000. Subtracting as doubles avoids integer overflow for an
  // extreme nbf.
  if (nowSeconds < double(*nbf) - double(notBeforeToleranceSeconds)) return fail(Failure::notYetValid);
  if (nowSeconds >= double(*exp)) return fail(Failure::expired);

  // The comparison takes constant time, so its duration does not show how many bytes agreed. When
  // device and account both differ, wrongDevice is reported.
  if (!crypto::constantTimeEqual(*idk, identityKey)) return fail(Failure::wrongDevice);
  if (!crypto::constantTimeEqual(*acct, account)) return fail(Failure::wrongAccount);

  using std::chrono::seconds;
  return Claims{std::move(*acct), std::move(*idk), std::chrono::sys_seconds(seconds(*iat)),
                std::chrono::sys_seconds(seconds(*nbf)), std::chrono::sys_seconds(seconds(*exp))};
}

crypto::SymmetricKey sealingKey(ByteView sharedSecret, ByteView salt) {
  // The label enters HKDF as the info input, which keeps this key apart from others derived from
  // the same secret and salt under other labels.
  return crypto::hkdfSha256(sharedSecret, salt, protocol::asBytes(sealingLabel), crypto::keyLength);
}

std::optional<Bytes> openSealed(ByteView sealed, ByteView sharedSecret, ByteView transcriptHash) {
  if (sealed.size() < crypto::gcmMinimumCombinedLength) return std::nullopt;
  // The transcript hash is the salt here and is passed to the opening as well, so a token sealed
  // under a different transcript does not open.
  auto key = sealingKey(sharedSecret, transcriptHash);
  auto plaintext = crypto::aesGcmOpen(key.view(), sealed, transcriptHash);
  if (!plaintext) return std::nullopt;
  return std::move(*plaintext);
}

std::optional<VerifyKeys> VerifyKeys::parse(std::string_view text, std::string issuer) {
  if (text.empty()) return std::nullopt;
  Json object = Json::parse(text.begin(), text.end(), nullptr, false);
  // An empty object is refused too, so a successful parse holds at least one key.
  if (object.is_discarded() || !object.is_object() || object.empty()) return std::nullopt;
  VerifyKeys result;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (!it.value().is_string()) return std::nullopt;
    auto raw = protocol::base64URLDecode(it.value().get<std::string>());
    if (!raw || raw->size() != crypto::keyLength) return std::nullopt;
    auto key = crypto::Ed25519PublicKey::fromRaw(*raw);
    if (!key) return std::nullopt;
    result.keys.emplace(it.key(), std::move(*key));
  }
  result.issuer = std::move(issuer);
  return result;
}

std::optional<std::string> VerifyKeys::defaultIssuer(std::string_view backendHost) {
  const std::string host = lowercasedASCII(backendHost);
  const std::string suffix = lowercasedASCII(backendProjectDomainSuffix);
  // The bare suffix is refused because it names no project. Both sides are lowercased first, so
  // the case of the host does not matter.
  if (host.size() <= suffix.size() || !host.ends_with(suffix)) return std::nullopt;
  const std::string_view project = std::string_view(host).substr(0, host.size() - suffix.size());
  // The project must be a single label: "Demo" before the default suffix is read as "demo", while
  // "a.demo" leaves a dot and gives none.
  if (project.find('.') != std::string_view::npos) return std::nullopt;
  return "https://" + host + "/functions/v1/anywhere";
}

std::optional<std::string> infoPlistString(std::string_view key, const InfoLookup& info) {
  if (!info) return std::nullopt;
  auto value = info(key);
  if (!value) return std::nullopt;
  auto text = trimmed(*value);
  // "$(" is what remains of a build setting that was not substituted, so such text counts as not
  // configured.
  if (text.empty() || text.find("$(") != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<VerifyKeys> VerifyKeys::fromInfoPlist(const InfoLookup& info) {
  auto keysText = infoPlistString("MacTavrinAccountVerifyKeys", info);
  if (!keysText) return std::nullopt;
  auto issuer = infoPlistString("MacTavrinAccountIssuer", info);
  if (!issuer) {
    // The host is consulted only when no issuer is set explicitly.
    if (auto host = infoPlistString("MacTavrinSupabaseHost", info)) issuer = VerifyKeys::defaultIssuer(*host);
  }
  // The keys load even when no issuer is known; verify then answers wrongIssuer to a token that
  // names any other issuer than the placeholder.
  return VerifyKeys::parse(*keysText, issuer.value_or(std::string(unsetIssuer)));
}

}  // namespace security::AccountAssertion
