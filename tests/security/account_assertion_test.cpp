/*
 * Checks signed account tokens from their text form to the claims they yield, along with the
 * sealed form they travel in and the settings their verify keys come from. TokenFactory builds and
 * signs a valid token from JSON that a test may bend first, and Verification holds the matching
 * keys, device, account and clock, so a test normally changes one side and expects one particular
 * failure. Several cases carry two faults at once, which pins the order of the checks: form, type,
 * key, signature, claims, then device and account. Fixed vectors serve beside the generated
 * tokens, so that both sides being wrong in the same way would still show.
 */
#include "security/account_assertion.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "known_answer_vectors.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/hex.hpp"

namespace security {
namespace {

using protocol::Bytes;
using testsupport::bytesFromHex;
using AccountAssertion::Failure;
using Json = nlohmann::json;
namespace kat = test::kat;

// Takes a double so that a test can stand a fraction of a second before a limit. The cast cuts off
// whatever is finer than the clock's tick.
platform::WallClock::time_point at(double unixSeconds) {
  return platform::WallClock::time_point(std::chrono::duration_cast<platform::WallClock::duration>(
      std::chrono::duration<double>(unixSeconds)));
}

// The issuer is given directly here; deriving it from settings has its own tests further down.
AccountAssertion::VerifyKeys vectorKeys() {
  return *AccountAssertion::VerifyKeys::parse(kat::verifyKeysJSON, std::string(kat::assertionIssuer));
}

std::string b64u(std::string_view text) { return protocol::base64URLEncode(protocol::asBytes(text)); }

// Builds tokens signed by the vectors' backend key; each test bends one part.
struct TokenFactory {
  // The private half of the backend key in vectorKeys(), so tokens made here pass the signature
  // check unless a test spoils them.
  crypto::Ed25519PrivateKey signer = *crypto::Ed25519PrivateKey::fromRaw(testsupport::bytesFromHex(kat::backendSeed));
  // Must stay declared before claims, whose initializer reads it. Changing it afterwards has no
  // effect on a factory already built; tests set claims["iat"] instead.
  std::int64_t iat = kat::assertionIssuedAt;
  // The kid has to name an entry of the vectors' key set, since it selects the key that the
  // signature is checked with.
  Json header = {{"alg", "EdDSA"}, {"typ", "tva-account+jwt"}, {"kid", "key-2025"}};
  Json claims = {
      {"ver", 1},
      {"use", "account"},
      {"iss", kat::assertionIssuer},
      {"aud", "tavrin-mac"},
      {"iat", iat},
      {"nbf", iat},
      {"exp", iat + 3600},
      {"acct", protocol::base64URLEncode(testsupport::bytesFromHex(kat::accountTag))},
      {"idk", protocol::base64URLEncode(testsupport::bytesFromHex(kat::phoneIdentityPublic))},
      {"jti", "t-1"},
  };

  // Encodes header and claims anew on each call, so edits made to either since the last call are
  // included.
  std::string signingInput() const { return b64u(header.dump()) + "." + b64u(claims.dump()); }
  // Signs the two encoded segments with the dot between them, exactly as they appear in the token,
  // and appends the signature as the third segment.
  std::string make() const {
    auto input = signingInput();
    return input + "." + protocol::base64URLEncode(*signer.sign(protocol::asBytes(input)));
  }
};

// The receiving side, with defaults that accept an unchanged TokenFactory token. Ten seconds after
// issue lies well inside the hour that the token lasts.
struct Verification {
  Bytes identityKey = testsupport::bytesFromHex(kat::phoneIdentityPublic);
  Bytes account = testsupport::bytesFromHex(kat::accountTag);
  AccountAssertion::VerifyKeys keys = vectorKeys();
  platform::WallClock::time_point now = at(double(kat::assertionIssuedAt) + 10);

  std::expected<AccountAssertion::Claims, Failure> operator()(std::string_view token) const {
    return AccountAssertion::verify(protocol::asBytes(token), keys, identityKey, account, now);
  }
};

// An unexpected success is recorded by the EXPECT and then reported as malformed. Where malformed
// is also the expected failure, that EXPECT alone makes the test fail.
Failure failureOf(const std::expected<AccountAssertion::Claims, Failure>& result) {
  EXPECT_FALSE(result.has_value());
  return result ? Failure::malformed : result.error();
}

TEST(AccountAssertionTest, ReferenceTokenVerifies) {
  Verification verify;
  auto claims = verify(kat::assertionToken);
  ASSERT_TRUE(claims) << AccountAssertion::describe(claims.error());
  EXPECT_EQ(claims->account, testsupport::bytesFromHex(kat::accountTag));
  EXPECT_EQ(claims->identityKey, testsupport::bytesFromHex(kat::phoneIdentityPublic));
  using std::chrono::seconds;
  EXPECT_EQ(claims->issuedAt, std::chrono::sys_seconds(seconds(kat::assertionIssuedAt)));
  EXPECT_EQ(claims->notBefore, std::chrono::sys_seconds(seconds(kat::assertionIssuedAt)));
  EXPECT_EQ(claims->expires, std::chrono::sys_seconds(seconds(kat::assertionIssuedAt + 3600)));
}

TEST(AccountAssertionTest, SizeLimit) {
  // Pads jti and an extra header member until the token has the wanted size.
  auto tokenOfSize = [](std::size_t size) -> std::string {
    // Unpadded base64url turns 3, 4, 5 and 6 bytes into 4, 6, 7 and 8 characters, so some lengths
    // are skipped as jti grows. Padding the header by up to three characters shifts the total
    // until the wanted size can be hit.
    for (std::size_t headerPad = 0; headerPad < 4; ++headerPad) {
      TokenFactory f;
      f.header["pad"] = std::string(headerPad, 'p');
      // The signature segment is always 86 characters; each jti character
      // adds about 4/3 of a character, so start just below the target.
      auto lengthWith = [&](std::size_t jti) {
        f.claims["jti"] = std::string(jti, 'j');
        // The added 87 are the second dot and the signature: 64 bytes make 86 characters.
        return f.signingInput().size() + 1 + 86;
      };
      // If the token has 3200 characters with a jti of 2000 and 4096 are wanted, the 896 missing
      // take about 672 more, and the search starts at 2664. The subtraction is unsigned, so the
      // wanted size must be larger than the length at 2000.
      const std::size_t start = 2000 + (size - lengthWith(2000)) * 3 / 4 - 8;
      for (std::size_t jti = start; jti < start + 32; ++jti) {
        const std::size_t length = lengthWith(jti);
        if (length == size) return f.make();
        // The length never shrinks as jti grows, so once past the target this header padding
        // cannot reach it.
        if (length > size) break;
      }
    }
    return {};
  };
  auto exact = tokenOfSize(4096);
  auto over = tokenOfSize(4097);
  // Also catches the empty string that the helper returns when no combination fits.
  ASSERT_EQ(exact.size(), 4096u);
  ASSERT_EQ(over.size(), 4097u);
  Verification verify;
  EXPECT_TRUE(verify(exact));
  EXPECT_EQ(failureOf(verify(over)), Failure::malformed);
}

TEST(AccountAssertionTest, MalformedTokens) {
  TokenFactory f;
  const std::string good = f.make();
  // The base64url alphabet has no dot, so the first and last dots are exactly the borders of the
  // three segments.
  const auto firstDot = good.find('.');
  const auto lastDot = good.rfind('.');
  auto withSignature = [&](std::size_t length) {
    return good.substr(0, lastDot + 1) + protocol::base64URLEncode(Bytes(length, 7));
  };
  TokenFactory noJti;
  noJti.claims.erase("jti");
  TokenFactory arrayClaims;
  arrayClaims.claims = Json::array({1});
  TokenFactory badIat;
  // Digits in quotes must not be taken for a number.
  badIat.claims["iat"] = "1767225600";
  TokenFactory fractionalExp;
  fractionalExp.claims["exp"] = double(kat::assertionIssuedAt) + 0.5;
  TokenFactory shortAccount;
  // One byte short of the 16 that an account tag has; the identity below is one byte over its 32.
  shortAccount.claims["acct"] = protocol::base64URLEncode(Bytes(15, 1));
  TokenFactory longIdentity;
  longIdentity.claims["idk"] = protocol::base64URLEncode(Bytes(33, 1));

  // Cases with bent claims are signed properly, so only the claims can be at fault. Those that cut
  // or pad the finished token no longer match their signature, and must still come out as
  // malformed: the form is judged before the signature.
  const std::map<std::string, std::string> cases = {
      {"two segments", good.substr(0, lastDot)},
      {"four segments", good + ".AAAA"},
      {"empty header", good.substr(firstDot)},
      {"empty signature", good.substr(0, lastDot + 1)},
      {"padded header", good.substr(0, firstDot) + "=" + good.substr(firstDot)},
      {"padded signature", good + "="},
      {"padded claims", good.substr(0, lastDot) + "=" + good.substr(lastDot)},
      {"invalid UTF-8", good + "\xff"},
      {"63-byte signature", withSignature(63)},
      {"65-byte signature", withSignature(65)},
      {"header not JSON", b64u("{alg") + good.substr(firstDot)},
      {"claims not an object", arrayClaims.make()},
      {"no jti", noJti.make()},
      {"iat as text", badIat.make()},
      {"fractional exp", fractionalExp.make()},
      {"15-byte account", shortAccount.make()},
      {"33-byte identity", longIdentity.make()},
  };
  Verification verify;
  for (const auto& [name, token] : cases) EXPECT_EQ(failureOf(verify(token)), Failure::malformed) << name;
}

TEST(AccountAssertionTest, HeaderAndSignatureChecksComeFirst) {
  // Changes the factory first and signs afterwards, so the fault is covered by a valid signature
  // and the verifier gets as far as the changed field.
  auto bent = [](auto change) {
    TokenFactory f;
    change(f);
    return f.make();
  };
  // Added to a token that has an earlier fault as well. If the claims were looked at too soon,
  // these would surface in place of the expected failure.
  auto wrongClaims = [](TokenFactory& f) {
    f.claims["ver"] = 2;
    f.claims["aud"] = "elsewhere";
  };
  struct Case {
    const char* name;
    std::string token;
    Failure expected;
  };
  TokenFactory badSig;
  wrongClaims(badSig);
  // Sixty-four bytes is the right length, so this gets past the form check and fails as a
  // signature.
  std::string badSigToken = badSig.signingInput() + "." + protocol::base64URLEncode(Bytes(64, 3));

  // A missing or mistyped field gives the same failure as a wrong value: a kid of 5 is an unknown
  // key, and an aud in an array is a wrong audience even when the array holds the right name.
  const Case cases[] = {
      {"alg", bent([](auto& f) { f.header["alg"] = "ES256"; }), Failure::wrongType},
      {"typ other", bent([](auto& f) { f.header["typ"] = "JWT"; }), Failure::wrongType},
      {"typ missing, kid unknown", bent([](auto& f) { f.header.erase("typ"); f.header["kid"] = "nope"; }),
       Failure::wrongType},
      {"kid unknown, claims wrong", bent([&](auto& f) { f.header["kid"] = "nope"; wrongClaims(f); }),
       Failure::unknownKey},
      {"kid missing", bent([](auto& f) { f.header.erase("kid"); }), Failure::unknownKey},
      {"kid not a string", bent([](auto& f) { f.header["kid"] = 5; }), Failure::unknownKey},
      {"bad signature, claims wrong", badSigToken, Failure::badSignature},
      {"ver 2", bent([](auto& f) { f.claims["ver"] = 2; }), Failure::wrongType},
      {"use other", bent([](auto& f) { f.claims["use"] = "session"; }), Failure::wrongType},
      {"iss other", bent([](auto& f) { f.claims["iss"] = "https://other"; }), Failure::wrongIssuer},
      {"iss missing", bent([](auto& f) { f.claims.erase("iss"); }), Failure::wrongIssuer},
      {"aud array", bent([](auto& f) { f.claims["aud"] = Json::array({"tavrin-mac"}); }), Failure::wrongAudience},
      {"aud missing", bent([](auto& f) { f.claims.erase("aud"); }), Failure::wrongAudience},
  };
  Verification verify;
  for (const auto& c : cases) EXPECT_EQ(failureOf(verify(c.token)), c.expected) << c.name;

  // The signature covers the segments as they stand: the same claims encoded
  // with other spacing no longer verify.
  TokenFactory f;
  auto good = f.make();
  // dump(1) writes the same claims with line breaks and indentation. The old signature is attached
  // together with its leading dot.
  auto respaced = b64u(f.header.dump()) + "." + b64u(f.claims.dump(1)) + good.substr(good.rfind('.'));
  EXPECT_TRUE(verify(good));
  EXPECT_EQ(failureOf(verify(respaced)), Failure::badSignature);
}

TEST(AccountAssertionTest, LifetimeAndClock) {
  const std::int64_t iat = kat::assertionIssuedAt;
  struct Case {
    const char* name;
    std::int64_t nbf;
    std::int64_t exp;
    double now;
    std::optional<Failure> expected;
  };
  // Only the start has leeway. With nbf at iat + 100, iat + 40 is 60 seconds early and passes,
  // while iat + 39 is 61 early and fails. At exp itself the token has already expired. A lifetime
  // of exactly 86,400 seconds is allowed, and an empty one or an nbf before iat is reported as
  // lifetimeTooLong too.
  const Case cases[] = {
      {"iat equal to exp", iat, iat, double(iat), Failure::lifetimeTooLong},
      {"nbf before iat", iat - 1, iat + 60, double(iat), Failure::lifetimeTooLong},
      {"lifetime 86,400 s", iat, iat + 86'400, double(iat), std::nullopt},
      {"lifetime 86,401 s", iat, iat + 86'401, double(iat), Failure::lifetimeTooLong},
      {"now 60 s before nbf", iat + 100, iat + 3600, double(iat + 40), std::nullopt},
      {"now 61 s before nbf", iat + 100, iat + 3600, double(iat + 39), Failure::notYetValid},
      {"now a moment before exp", iat, iat + 3600, double(iat + 3600) - 0.25, std::nullopt},
      {"now equal to exp", iat, iat + 3600, double(iat + 3600), Failure::expired},
  };
  for (const auto& c : cases) {
    TokenFactory f;
    f.claims["nbf"] = c.nbf;
    f.claims["exp"] = c.exp;
    Verification verify;
    verify.now = at(c.now);
    auto result = verify(f.make());
    if (c.expected) {
      EXPECT_EQ(failureOf(result), *c.expected) << c.name;
    } else {
      // The streamed text is evaluated only when the expectation fails, which matters because
      // error() must not be called on a result that holds claims.
      EXPECT_TRUE(result) << c.name << ": " << AccountAssertion::describe(result.error());
    }
  }

  // Extreme integers do not overflow the lifetime arithmetic.
  TokenFactory extreme;
  // The difference between these two ends does not fit a signed 64-bit integer, so a plain exp -
  // iat would be undefined.
  extreme.claims["iat"] = std::numeric_limits<std::int64_t>::min();
  extreme.claims["nbf"] = std::numeric_limits<std::int64_t>::min();
  extreme.claims["exp"] = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(failureOf(Verification{}(extreme.make())), Failure::lifetimeTooLong);
}

TEST(AccountAssertionTest, DeviceAndAccountAreCheckedLast) {
  const auto token = TokenFactory{}.make();
  Verification otherDevice;
  otherDevice.identityKey[0] ^= 1;
  EXPECT_EQ(failureOf(otherDevice(token)), Failure::wrongDevice);

  // Wrong in both respects, yet reported as the device: that comparison comes before the
  // account's.
  Verification otherBoth = otherDevice;
  otherBoth.account[0] ^= 1;
  EXPECT_EQ(failureOf(otherBoth(token)), Failure::wrongDevice);

  Verification expiredOtherDevice = otherDevice;
  // Past the token's expiry at 3600 seconds, so the time is judged before the device.
  expiredOtherDevice.now = at(double(kat::assertionIssuedAt + 7200));
  EXPECT_EQ(failureOf(expiredOtherDevice(token)), Failure::expired);

  Verification otherAccount;
  // Flips a bit in the last byte, which a comparison of only part of the tag would miss.
  otherAccount.account[15] ^= 1;
  EXPECT_EQ(failureOf(otherAccount(token)), Failure::wrongAccount);
}

TEST(AccountAssertionTest, OpensTheReferenceSealedAssertion) {
  auto secret = testsupport::bytesFromHex(kat::sharedSecret);
  auto hash = testsupport::bytesFromHex(kat::sessionTranscriptHash);
  EXPECT_EQ(protocol::hexString(AccountAssertion::sealingKey(secret, hash).view()), kat::assertionSealingKey);
  auto sealed = testsupport::bytesFromHex(kat::sealedAssertion);
  auto opened = AccountAssertion::openSealed(sealed, secret, hash);
  ASSERT_TRUE(opened);
  EXPECT_EQ(protocol::toString(*opened), kat::assertionToken);

  // The transcript hash goes into the sealing key, so an assertion sealed for one session does not
  // open in another.
  auto otherHash = hash;
  otherHash[0] ^= 1;
  EXPECT_FALSE(AccountAssertion::openSealed(sealed, secret, otherHash));
  // One byte less than a 12-byte nonce and a 16-byte tag take together. The next case has those 28
  // bytes, but cut from a longer message, so its authentication must fail.
  EXPECT_FALSE(AccountAssertion::openSealed(Bytes(27, 1), secret, hash));
  EXPECT_FALSE(AccountAssertion::openSealed(Bytes(sealed.begin(), sealed.begin() + 28), secret, hash));
}

TEST(AccountAssertionVerifyKeys, Parse) {
  auto good = protocol::base64URLEncode(testsupport::bytesFromHex(kat::macIdentityPublic));
  auto shortKey = protocol::base64URLEncode(Bytes(31, 1));
  // The raw string pieces join to an object with one member, a, whose value is the encoded key.
  auto parsed = AccountAssertion::VerifyKeys::parse(R"({"a":")" + good + R"("})", "iss");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->issuer, "iss");
  ASSERT_EQ(parsed->keys.count("a"), 1u);
  EXPECT_EQ(parsed->keys.at("a").raw(), testsupport::bytesFromHex(kat::macIdentityPublic));

  // One bad entry makes the whole set unusable: the case with keys a and b has a good a and a b of
  // 31 bytes. Padding on a key is refused as it is in tokens.
  const std::string unusable[] = {
      "",
      "{}",
      "[]",
      "not json",
      R"({"a":")" + good + R"(","b":")" + shortKey + R"("})",
      R"({"a":5})",
      R"({"a":")" + good + R"(="})",
  };
  for (const auto& text : unusable) EXPECT_FALSE(AccountAssertion::VerifyKeys::parse(text, "iss")) << text;
}

TEST(AccountAssertionVerifyKeys, FromBundleSettings) {
  // The transparent comparator lets find() take a string_view without building a string for it.
  std::map<std::string, std::string, std::less<>> settings;
  // Refers to the map instead of copying it, so each later change to settings shows in the next
  // lookup.
  AccountAssertion::InfoLookup info = [&](std::string_view key) -> std::optional<std::string> {
    auto it = settings.find(key);
    if (it == settings.end()) return std::nullopt;
    return it->second;
  };

  EXPECT_FALSE(AccountAssertion::VerifyKeys::fromInfoPlist(info));
  // A build variable that was never filled in. After trimming it must count as no setting at all.
  settings["MacTavrinAccountVerifyKeys"] = "  $(ACCOUNT_VERIFY_KEYS)  ";
  EXPECT_FALSE(AccountAssertion::VerifyKeys::fromInfoPlist(info));

  settings["MacTavrinAccountVerifyKeys"] = std::string("\n ") + std::string(kat::verifyKeysJSON) + " \t";
  // An issuer of blanks counts as absent, so the issuer is derived from the host, in lower case.
  settings["MacTavrinAccountIssuer"] = "   ";
  settings["MacTavrinSupabaseHost"] = "ABCDEFGH.Supabase.co";
  auto derived = AccountAssertion::VerifyKeys::fromInfoPlist(info);
  ASSERT_TRUE(derived);
  EXPECT_EQ(derived->issuer, kat::assertionIssuer);

  // A real issuer setting wins over the host, which is still set here, and loses its surrounding
  // spaces.
  settings["MacTavrinAccountIssuer"] = " https://issuer.example ";
  EXPECT_EQ(AccountAssertion::VerifyKeys::fromInfoPlist(info)->issuer, "https://issuer.example");

  // Two labels before the project suffix derive no issuer: every token then
  // fails with wrongIssuer.
  settings.erase("MacTavrinAccountIssuer");
  settings["MacTavrinSupabaseHost"] = "a.abcdefgh.supabase.co";
  auto unset = AccountAssertion::VerifyKeys::fromInfoPlist(info);
  ASSERT_TRUE(unset);
  EXPECT_EQ(unset->issuer, "unset:");
  Verification verify;
  // The keys themselves are good, so the token gets past its signature and fails on the issuer
  // alone.
  verify.keys = *unset;
  EXPECT_EQ(failureOf(verify(kat::assertionToken)), Failure::wrongIssuer);

  settings.erase("MacTavrinSupabaseHost");
  EXPECT_EQ(AccountAssertion::VerifyKeys::fromInfoPlist(info)->issuer, "unset:");
}

// Exactly one non-empty label must stand before the project suffix, and the result is in lower
// case whatever the input was.
TEST(AccountAssertionVerifyKeys, DefaultIssuer) {
  using AccountAssertion::VerifyKeys;
  EXPECT_EQ(VerifyKeys::defaultIssuer("proj.supabase.co"), "https://proj.supabase.co/functions/v1/anywhere");
  EXPECT_EQ(VerifyKeys::defaultIssuer("PROJ.SUPABASE.CO"), "https://proj.supabase.co/functions/v1/anywhere");
  EXPECT_FALSE(VerifyKeys::defaultIssuer("a.proj.supabase.co"));
  EXPECT_FALSE(VerifyKeys::defaultIssuer("proj.example.com"));
  EXPECT_FALSE(VerifyKeys::defaultIssuer(".supabase.co"));
}

}  // namespace
}  // namespace security
