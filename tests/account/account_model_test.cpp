// The account values: classification, the account tag, redaction, e-mail
// and code normalising, the nonce, the provider choice, the bundle settings.
#include <gtest/gtest.h>

#include "account/account_model.hpp"
#include "account/auth_configuration.hpp"
#include "account/auth_wire.hpp"
#include "platform/bundle_settings.hpp"
#include "security/crypto.hpp"
#include "account/text.hpp"

namespace {

using namespace account;
using std::nullopt;
using std::optional;
using std::string;

// The rows pin the precedence between the three inputs. A known code beats the status, so 403 with
// otp_expired is a code failure, while 429 with an unknown code falls back to the status. A known
// code also beats the message: email_not_confirmed wins over a text about invalid credentials.
// Codes match by exact letter case, messages in either case.
TEST(AccountModel, BackendErrorsClassifyFirstMatchFirst) {
  struct Case {
    optional<int> status;
    optional<string> code;
    optional<string> message;
    AuthFailure expected;
  };
  const Case cases[] = {
      {403, "otp_expired", nullopt, AuthFailure::invalidOrExpiredCode},
      {400, "invalid_otp", nullopt, AuthFailure::invalidOrExpiredCode},
      {400, "over_request_rate_limit", nullopt, AuthFailure::rateLimited},
      {429, nullopt, nullopt, AuthFailure::rateLimited},
      {429, "something_new", nullopt, AuthFailure::rateLimited},
      {400, "refresh_token_already_used", nullopt, AuthFailure::sessionInvalid},
      {403, "session_expired", nullopt, AuthFailure::sessionInvalid},
      {400, "provider_disabled", nullopt, AuthFailure::providerUnavailable},
      {400, nullopt, "Unacceptable audience in id_token", AuthFailure::providerUnavailable},
      {400, "Invalid_credentials", nullopt, AuthFailure::failed},  // letter case counts in codes
      {400, nullopt, "INVALID LOGIN CREDENTIALS", AuthFailure::invalidCredentials},
      {400, "email_not_confirmed", "invalid login credentials", AuthFailure::emailNotConfirmed},
      {422, "same_password", nullopt, AuthFailure::weakPassword},
      {nullopt, nullopt, nullopt, AuthFailure::failed},
      {500, "unexpected_failure", "boom", AuthFailure::failed},
  };
  for (const auto& c : cases) {
    // Names the failing row by its code and message, with a dash for an absent one.
    SCOPED_TRACE(c.code.value_or("-") + " / " + c.message.value_or("-"));
    EXPECT_EQ(authFailureFrom(c.status, c.code, c.message), c.expected);
  }
  EXPECT_EQ(authFailureFromURLErrorCode(-1009), AuthFailure::offline);
  EXPECT_EQ(authFailureFromURLErrorCode(-1001), AuthFailure::offline);
  EXPECT_EQ(authFailureFromURLErrorCode(-999), AuthFailure::cancelled);
  EXPECT_EQ(authFailureFromURLErrorCode(-1011), AuthFailure::failed);
  EXPECT_EQ(authFailureFromURLErrorCode(-1200), AuthFailure::failed);  // a refused certificate is no outage
  EXPECT_EQ(caseName(AuthFailure::invalidOrExpiredCode), "invalidOrExpiredCode");
}

TEST(AccountModel, TheAccountTagIgnoresLetterCaseAndIsSixteenBytes) {
  auto upper = protocol::Uuid::parse("0F3E1C2A-1111-4222-8333-444455556666");
  auto lower = protocol::Uuid::parse("0f3e1c2a-1111-4222-8333-444455556666");
  auto other = protocol::Uuid::parse("0f3e1c2a-1111-4222-8333-444455556667");
  // Asserted because the lines below dereference all three.
  ASSERT_TRUE(upper && lower && other);
  EXPECT_EQ(accountTag(*upper), accountTag(*lower));
  EXPECT_NE(accountTag(*lower), accountTag(*other));
  // This must stop the test on a mismatch: std::equal below reads sixteen bytes from the tag
  // without being given its end.
  ASSERT_EQ(accountTag(*lower).size(), 16u);
  // The tag is the first 16 of the digest's 32 bytes, taken over a fixed prefix and the lowercase
  // id. Changing the prefix or the letter case of the hashed text would give an account a
  // different tag.
  auto digest = security::crypto::sha256(protocol::asBytes("mactavrin-account-v1:0f3e1c2a-1111-4222-8333-444455556666"));
  EXPECT_TRUE(std::equal(digest.begin(), digest.begin() + 16, accountTag(*upper).begin()));
}

TEST(AccountModel, RedactionHidesAddressesAndTokensAndCapsTheLine) {
  const string token40(40, 'a');
  // The address and the 40-character run are each replaced whole, and the line break becomes a
  // blank so that the entry stays on one line.
  auto out = redactedForLog("user ann.b+x@mail.example.org sent " + token40 + "\nend");
  EXPECT_EQ(out, "user [redacted] sent [redacted] end");
  // Three short parts joined by dots are hidden as one token, although none of them is long enough
  // to match the long run above.
  EXPECT_EQ(redactedForLog("jwt eyJhbGciOi.eyJzdWIiOiIx.c2ln here"), "jwt [redacted] here");
  EXPECT_EQ(redactedForLog("short tokens_stay-here"), "short tokens_stay-here");
  EXPECT_EQ(redactedForLog("no@domain"), "no@domain");
  string words;
  while (words.size() < 300) words += "word ";
  // The input is 60 times "word ", 300 characters. The cap keeps 200 and adds the ellipsis, which
  // counts as one character though it takes three bytes in UTF-8, hence 201.
  auto long300 = redactedForLog(words);
  EXPECT_EQ(characterCount(long300), 201u);
  EXPECT_TRUE(long300.ends_with("\u2026"));
  // A very long run is no problem for the scanner.
  EXPECT_EQ(redactedForLog(string(100000, 'z')), "[redacted]");

  // Absent parts leave no trace in the line: the empty message here, and the missing status in the
  // next case.
  EXPECT_EQ(authDiagnostic("supabase", 422, string("otp_expired"), string("")), "supabase status=422 code=otp_expired");
  EXPECT_EQ(authDiagnostic("network", nullopt, string("-1009"), nullopt), "network code=-1009");
}

TEST(AccountModel, EmailAndCodeInputNormalise) {
  // Surrounding white space goes, including the no-break space and the line separator in the next
  // case, but the letter case of the address is kept.
  EXPECT_EQ(normalizedEmail("  Ann.Smith@Example.COM\n"), optional<string>("Ann.Smith@Example.COM"));
  EXPECT_EQ(normalizedEmail("\u00a0ann@example.com\u2028"), optional<string>("ann@example.com"));
  // In turn: a double dot, a domain without a dot, a label starting with a hyphen, a one-letter
  // last label, nothing at all, and no at sign.
  for (const char* bad : {"ann..smith@example.com", "ann@localhost", "ann@-example.com", "ann@example.c", "", "ann"})
    EXPECT_EQ(normalizedEmail(bad), nullopt) << bad;
  // "@example.com" has 12 characters, so 242 letters in front reach exactly the accepted 254.
  const string local(254 - 12, 'a');
  EXPECT_TRUE(normalizedEmail(local + "@example.com"));
  EXPECT_FALSE(normalizedEmail(local + "a@example.com"));  // 255 characters

  // Separators are dropped first and the digits then cut to six, so the 7 and 8 disappear.
  EXPECT_EQ(signInCodeDigits("12 34-56 78"), "123456");
  EXPECT_EQ(signInCodeDigits("\u0661\u0662\u0663"), "");  // Arabic-Indic digits
  EXPECT_EQ(signInCodeDigits("a1b2\n3"), "123");
}

TEST(AccountModel, TheAppleNonceHashesItsRawHalf) {
  auto nonce = makeAppleSignInNonce();
  ASSERT_TRUE(nonce);
  EXPECT_EQ(nonce->raw.size(), 64u);
  EXPECT_EQ(nonce->raw.find_first_not_of("0123456789abcdef"), string::npos);
  // The hash covers the 64 hex characters as text, not the 32 bytes they spell.
  EXPECT_EQ(nonce->hashed, lowerHex(security::crypto::sha256(protocol::asBytes(nonce->raw))));
  EXPECT_NE(makeAppleSignInNonce()->raw, nonce->raw);
}

TEST(AccountModel, ThePictureAndNameAndProviderComeFromTheUserRecord) {
  // The user record as a session answer carries it.
  const auto session = [](const string& user) {
    // The closing brace ends the outer object, so callers pass just the user's own JSON.
    return R"({"access_token":"a","refresh_token":"r","expires_at":1900000000,"user":)" + user + "}";
  };
  // The full_name is blank, so name is used instead. The provider comes from the latest sign-in:
  // apple's time is 09:00:00.5 UTC on 2 January, after google's on 1 January, and it outranks the
  // "email" in app_metadata. Getting this right needs both the fraction and the offset parsed.
  const auto read = parseSession(session(R"({"id":"0f3e1c2a-1111-4222-8333-444455556666","email":"ann@example.com",
    "user_metadata":{"full_name":"   ","name":"Ann","picture":"https://pics.example/ann.png"},
    "app_metadata":{"provider":"email"},
    "identities":[{"provider":"google","last_sign_in_at":"2026-01-01T10:00:00Z"},
                  {"provider":"apple","last_sign_in_at":"2026-01-02T10:00:00.5+01:00"}]})"),
                                 0);
  ASSERT_TRUE(read);
  const auto* account = &read->account;
  // The id comes back in uppercase although the record spells it in lowercase.
  EXPECT_EQ(account->id, "0F3E1C2A-1111-4222-8333-444455556666");
  EXPECT_EQ(account->profile.name, optional<string>("Ann"));
  EXPECT_EQ(account->profile.avatarURL, optional<string>("https://pics.example/ann.png"));
  EXPECT_EQ(account->profile.provider, AuthProvider::apple);

  // Without sign-in times neither identity is the latest, so the provider text decides, in either
  // letter case. With no text, a lone identity does; an unknown name gives none.
  EXPECT_EQ(signInProvider({{"google", nullopt}, {"apple", nullopt}}, string("Email")), AuthProvider::email);
  EXPECT_EQ(signInProvider({{"google", nullopt}}, nullopt), AuthProvider::google);
  EXPECT_EQ(signInProvider({}, string("github")), nullopt);
  EXPECT_FALSE(parseSession(session(R"({"id":"not-a-uuid"})"), 0));
  // The user is valid here; the lifetime that is not a number is what refuses the session.
  EXPECT_FALSE(parseSession(R"({"access_token":"a","refresh_token":"r","expires_in":"soon","user":{"id":"0f3e1c2a-1111-4222-8333-444455556666"}})", 0));
}

TEST(AuthConfiguration, BundleSettingsDecideTheBackend) {
  using Texts = std::map<string, string, std::less<>>;
  auto config = [](Texts texts) { return AuthConfiguration::fromBundle(platform::BundleSettings(std::move(texts))); };
  auto good = config({{"MacTavrinSupabaseHost", "  proj.example.co \n"}, {"MacTavrinSupabasePublishableKey", "pk"}});
  ASSERT_TRUE(good);
  EXPECT_EQ(good->authURL, "https://proj.example.co/auth/v1");
  EXPECT_EQ(good->emailCodeLifetime, 3600);
  EXPECT_EQ(config({{"MacTavrinSupabaseHost", "127.0.0.1:8443"}, {"MacTavrinSupabasePublishableKey", "pk"}})->authURL,
            "https://127.0.0.1:8443/auth/v1");
  // The host must be bare: a scheme, a trailing slash, an unexpanded build variable, an empty text
  // and an inner blank each leave the app without a configuration.
  for (const char* host : {"https://proj.example.co", "proj.example.co/", "$(SUPABASE_HOST)", "", "bad host"})
    EXPECT_FALSE(config({{"MacTavrinSupabaseHost", host}, {"MacTavrinSupabasePublishableKey", "pk"}})) << host;
  EXPECT_FALSE(config({{"MacTavrinSupabaseHost", "proj.example.co"}, {"MacTavrinSupabasePublishableKey", ""}}));
  struct Lifetime {
    const char* text;
    double seconds;
  };
  // Zero is a valid lifetime and is not replaced by the default. Text that is not wholly a number
  // falls back to 3600, so "10 min" does not become 10.
  for (auto [text, seconds] : {Lifetime{"600", 600}, Lifetime{"0", 0}, Lifetime{"1e3", 1000}, Lifetime{"", 3600},
                               Lifetime{"10 min", 3600}, Lifetime{"abc", 3600}}) {
    auto c = config({{"MacTavrinSupabaseHost", "h.example"}, {"MacTavrinSupabasePublishableKey", "pk"},
                     {"MacTavrinEmailCodeLifetime", text}});
    EXPECT_EQ(c->emailCodeLifetime, seconds) << text;
  }
  EXPECT_EQ(config({{"MacTavrinSupabaseHost", "h.example"}, {"MacTavrinSupabasePublishableKey", "pk"}}),
            config({{"MacTavrinSupabaseHost", "h.example"}, {"MacTavrinSupabasePublishableKey", "pk"}}));

  // Builds a bundle holding the setting as text, as a boolean, both or neither, to show which form
  // is read.
  auto apple = [](std::optional<string> text, std::optional<bool> flag = nullopt) {
    Texts texts;
    std::map<string, bool, std::less<>> flags;
    if (text) texts["MacTavrinAppleWebSignIn"] = *text;
    if (flag) flags["MacTavrinAppleWebSignIn"] = *flag;
    platform::BundleSettings bundle(texts, flags);
    return appleWebSignInMode(&bundle);
  };
  // Of these inputs only the lowercase word with blanks around it turns the mode on. A boolean
  // true under the same key does not count, and a null bundle means off.
  EXPECT_TRUE(apple(" yes\t"));
  EXPECT_FALSE(apple("Yes\n"));
  EXPECT_FALSE(apple("TRUE"));
  EXPECT_FALSE(apple("1"));
  EXPECT_FALSE(apple(nullopt, true));
  EXPECT_FALSE(appleWebSignInMode(nullptr));
}

}  // namespace
