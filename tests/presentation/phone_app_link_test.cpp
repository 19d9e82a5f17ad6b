#include "presentation/phone_app_link.hpp"

#include <gtest/gtest.h>

namespace {

using namespace presentation;
using std::nullopt;
using std::optional;
using std::string;

TEST(PhoneAppLink, TheAddressSettingIsJudgedOnItsRawText) {
  const optional<string> id = string("123456789");
  const string fallback = "https://apps.apple.com/app/id123456789";
  struct Case {
    const char* what;
    const char* setting;
    optional<string> expected;
  };
  const Case cases[] = {
      {"an accepted address", "https://apps.apple.com/app/tavrin/id1", string("https://apps.apple.com/app/tavrin/id1")},
      {"blanks and tabs around it are dropped", " \t\u00A0https://testflight.apple.com/join/AbC\u2003 ",
       string("https://testflight.apple.com/join/AbC")},
      {"the host keeps the letter case it was written in", "https://Apps.Apple.COM/app/x",
       string("https://Apps.Apple.COM/app/x")},
      {"a query and fragment may follow", "https://github.com/tavrin/phone?ref=mac#top",
       string("https://github.com/tavrin/phone?ref=mac#top")},
      {"the scheme in capitals", "HTTPS://apps.apple.com/app/x", fallback},
      {"plain http", "http://apps.apple.com/app/x", fallback},
      {"another scheme entirely", "javascript://apps.apple.com/app/x", fallback},
      {"a user part", "https://ann@apps.apple.com/app/x", fallback},
      {"a user and password part", "https://ann:secret@apps.apple.com/app/x", fallback},
      {"a host outside the list", "https://apps.apple.com.evil.example/app/x", fallback},
      {"no host", "https:///app/x", fallback},
      {"an empty path", "https://apps.apple.com", fallback},
      {"a path of one slash", "https://apps.apple.com/", fallback},
      {"a line break is not trimmed", "https://apps.apple.com/app/x\n", fallback},
      {"a blank inside", "https://apps.apple.com/app/ x", fallback},
      {"non-ASCII text", "https://apps.apple.com/app/\u00E9", fallback},
      {"a broken escape", "https://apps.apple.com/app/%zz", fallback},
      {"blanks alone", "  \t ", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(iPhoneAppStoreURL(string(c.setting), id), c.expected) << c.what;
  EXPECT_EQ(iPhoneAppStoreURL(nullopt, id), fallback);
}

TEST(PhoneAppLink, TheStoreIdentifierIsTwelveAsciiDigitsAtMost) {
  struct Case {
    const char* setting;
    optional<string> expected;
  };
  const Case cases[] = {
      {"123456789012", string("https://apps.apple.com/app/id123456789012")},
      {" \t42\u00A0", string("https://apps.apple.com/app/id42")},
      {"1234567890123", nullopt},
      {"12a4", nullopt},
      {"+123", nullopt},
      {"-123", nullopt},
      {"12\u0663", nullopt},  // an Arabic-Indic digit
      {"1 2", nullopt},
      {"", nullopt},
      {"   ", nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(iPhoneAppStoreURL(nullopt, string(c.setting)), c.expected) << c.setting;
  EXPECT_EQ(iPhoneAppStoreURL(nullopt, nullopt), nullopt);
  EXPECT_EQ(iPhoneAppStoreURL(string("ftp://x/y"), nullopt), nullopt);
}

TEST(PhoneAppLink, ListingsBadgesAndTheAndroidListing) {
  EXPECT_TRUE(isAppStoreListing("https://apps.apple.com/app/id1"));
  EXPECT_TRUE(isAppStoreListing("https://APPS.apple.com/app/id1"));
  EXPECT_FALSE(isAppStoreListing("https://testflight.apple.com/join/x"));
  EXPECT_FALSE(isAppStoreListing("mailto:apps.apple.com"));
  EXPECT_EQ(appStoreBadge(true), (StoreBadgeTexts{"Download on the", "App Store", "Download on the App Store"}));
  EXPECT_EQ(appStoreBadge(false), (StoreBadgeTexts{"Download for", "iPhone", "Download Tavrin for iPhone"}));
  EXPECT_EQ(googlePlayBadge().accessibilityLabel, "Get it on Google Play");
  const auto android = parseRawURL(androidListingURL());
  ASSERT_TRUE(android);
  EXPECT_EQ(android->scheme, "https");
  EXPECT_EQ(android->host, googlePlayHost);
  EXPECT_EQ(android->path, "/store/apps/details");
  EXPECT_EQ(android->query, "id=" + string(androidPackageID));
}

}  // namespace
