#include "presentation/account_pages.hpp"

#include <gtest/gtest.h>

#include "support/png_picture.hpp"

namespace {

using namespace presentation;
using account::AuthProvider;
using protocol::Bytes;
using std::nullopt;
using std::optional;
using std::string;

Bytes png(std::uint32_t width, std::uint32_t height) { return testsupport::greyPng(width, height, 0x40); }

AccountEnvironmentView signedIn(optional<string> name, optional<string> email, optional<AuthProvider> provider,
                                optional<Bytes> avatar = nullopt) {
  AccountEnvironmentView view;
  view.configured = true;
  view.account = account::Account{"0F3E1C2A-1111-4222-8333-444455556666", std::move(email), {std::move(name), provider, nullopt}};
  view.avatar = std::move(avatar);
  return view;
}

TEST(AccountIdentity, Initials) {
  struct Case {
    const char* name;
    const char* initials;
  };
  const Case cases[] = {
      {"Ada Lovelace", "AL"},
      {"ada", "A"},
      {"  ada   king lovelace ", "AK"},
      {"\u00E9lise durand", "\u00C9D"},
      {"ann@example.com", "A"},
      {"   ", ""},
      {"", ""},
      {"ana\tmaria", "A"},  // a tab does not split
      {"e\u0301mile zola", "E\u0301Z"},  // a combining accent stays with its letter
      {"\U0001F469\u200D\U0001F4BB dev", "\U0001F469\u200D\U0001F4BBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(avatarInitials(c.name), c.initials) << c.name;
  EXPECT_EQ(accountPageInitial("  ana"), "A");
  EXPECT_EQ(accountPageInitial("\u00A0\u00E9lise"), "\u00C9");
  EXPECT_EQ(accountPageInitial("  "), "");
}

TEST(AccountIdentity, EqualityComparesNameAndPhotoBytes) {
  const MacAccount plain{"Ann", nullopt};
  EXPECT_NE(plain, (MacAccount{"Ann", Bytes{1, 2}}));
  EXPECT_EQ((MacAccount{"Ann", Bytes{1, 2}}), (MacAccount{"Ann", Bytes{1, 2}}));
  EXPECT_NE((MacAccount{"Ann", Bytes{1, 2}}), (MacAccount{"Ann", Bytes{1, 3}}));
}

TEST(AccountIdentity, APhotoDecodesOnlyWhenItsHeaderNamesABoundedImage) {
  const auto small = decodeAvatarPhoto(png(6, 4));
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width, 6u);
  EXPECT_EQ(small->height, 4u);
  EXPECT_FALSE(decodeAvatarPhoto(nullopt));
  EXPECT_FALSE(decodeAvatarPhoto(Bytes{}));
  EXPECT_FALSE(decodeAvatarPhoto(Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  // A few bytes claiming 60000 pixels a side are refused before decoding.
  auto huge = png(1, 1);
  huge[16] = huge[17] = 0;
  huge[18] = 0xEA;
  huge[19] = 0x60;
  EXPECT_FALSE(decodeAvatarPhoto(huge));
  auto cut = png(8, 8);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(decodeAvatarPhoto(cut));
}

TEST(AccountEnvironment, TheSidebarIdentityAndTheProfileCard) {
  const SidebarIdentity fallback{string("Studio"), nullopt};
  EXPECT_EQ(sidebarIdentity(AccountEnvironmentView{}, fallback), fallback);
  EXPECT_EQ(sidebarIdentity(signedIn(string("Ann"), string("ann@example.com"), nullopt, Bytes{9}), fallback),
            (SidebarIdentity{string("Ann"), Bytes{9}}));
  EXPECT_EQ(sidebarIdentity(signedIn(nullopt, string("ann@example.com"), nullopt), fallback).name, "ann@example.com");
  EXPECT_EQ(sidebarIdentity(signedIn(nullopt, nullopt, AuthProvider::apple), fallback), fallback);
  // Configured but signed out, or unconfigured with an account: the fallback.
  auto unconfigured = signedIn(string("Ann"), nullopt, nullopt);
  unconfigured.configured = false;
  EXPECT_EQ(sidebarIdentity(unconfigured, fallback), fallback);
  EXPECT_EQ(settingsProfile(unconfigured), nullopt);
  EXPECT_EQ(settingsProfile(signedIn(nullopt, string("a@b.c"), nullopt, Bytes{1})), (MacAccount{"a@b.c", Bytes{1}}));

  const BillingView enforce{true, string("enforce"), string("pro"), string("Pro"), true};
  const auto card = profileCard(signedIn(string("Ann"), nullopt, nullopt), enforce, nullopt);
  EXPECT_TRUE(card.shown);
  EXPECT_EQ(card.plan, (PlanLine{"Pro", string("pro"), true}));
  EXPECT_TRUE(card.canOpen && card.hasMore);
  EXPECT_EQ(card.nameTrailingInset, 5);

  struct PlanCase {
    const char* what;
    optional<BillingView> billing;
  };
  const PlanCase noPlan[] = {
      {"no billing model", nullopt},
      {"still loading", BillingView{false, string("enforce"), string("pro"), string("Pro"), false}},
      {"mode off", BillingView{true, string("off"), string("pro"), string("Pro"), false}},
      {"no plan name", BillingView{true, string("shadow"), string("pro"), nullopt, false}},
  };
  for (const auto& c : noPlan)
    EXPECT_FALSE(profileCard(signedIn(string("Ann"), nullopt, nullopt), c.billing, nullopt).plan) << c.what;
  EXPECT_TRUE(profileCard(signedIn(string("Ann"), nullopt, nullopt),
                          BillingView{true, string("shadow"), nullopt, string("Free"), false}, nullopt).plan);

  // Signed out: the snapshot's fallback with no actions and no plan.
  const auto out = profileCard(AccountEnvironmentView{true, nullopt, nullopt}, enforce, MacAccount{"Studio", nullopt});
  EXPECT_TRUE(out.shown);
  EXPECT_EQ(out.account.name, "Studio");
  EXPECT_FALSE(out.canOpen || out.hasMore || out.plan);
  EXPECT_EQ(out.nameTrailingInset, 0);
  EXPECT_FALSE(profileCard(AccountEnvironmentView{}, nullopt, nullopt).shown);
}

TEST(SettingsPage, SectionsShowOnlyWithSomethingToShow) {
  const MacAccount ann{"Ann", nullopt};
  const string link = "https://apps.apple.com/app/id1";
  struct Case {
    const char* what;
    SettingsFacts facts;
    SettingsView expected;
  };
  const Case cases[] = {
      {"nothing: the title alone", {}, {}},
      {"everything", {ann, string("a@b.c"), AnywhereRow::shown, true, link, false}, {false, true, true, false, true, true}},
      {"waiting for the phone adds its line", {nullopt, nullopt, AnywhereRow::waitingForPhone, false, nullopt, false},
       {false, false, true, true, false, false}},
      {"the account page stands in while shown", {ann, nullopt, AnywhereRow::shown, true, link, true},
       {true, false, false, false, false, false}},
      {"signed out while it was shown: the content again, without the account",
       {nullopt, nullopt, AnywhereRow::shown, false, nullopt, true}, {false, false, true, false, false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(settingsView(c.facts), c.expected) << c.what;
}

TEST(AccountPage, RowsAndDividers) {
  using Kind = AccountPageRow::Kind;
  auto kinds = [](const AccountPageView& page) {
    std::vector<std::pair<Kind, bool>> out;
    for (const auto& row : page.rows) out.emplace_back(row.kind, row.dividerBefore);
    return out;
  };
  const auto full = accountPage(signedIn(string("Ann Lee"), string("ann@example.com"), AuthProvider::google, Bytes{7}));
  EXPECT_TRUE(full.profileBlock);
  EXPECT_EQ(full.displayName, "Ann Lee");
  EXPECT_EQ(full.initial, "A");
  EXPECT_EQ(full.avatar, Bytes{7});
  EXPECT_EQ(kinds(full), (std::vector<std::pair<Kind, bool>>{{Kind::name, false}, {Kind::email, true}, {Kind::signInMethod, true}}));
  EXPECT_EQ(full.rows[2].value, "Google");
  EXPECT_EQ(full.rows[2].title, "Sign-in method");

  const auto emailOnly = accountPage(signedIn(nullopt, string("ann@example.com"), AuthProvider::email));
  EXPECT_EQ(emailOnly.displayName, "ann@example.com");
  EXPECT_EQ(emailOnly.initial, "A");
  EXPECT_EQ(kinds(emailOnly), (std::vector<std::pair<Kind, bool>>{{Kind::email, false}, {Kind::signInMethod, true}}));

  const auto nameOnly = accountPage(signedIn(string("Ann"), nullopt, nullopt));
  EXPECT_EQ(kinds(nameOnly), (std::vector<std::pair<Kind, bool>>{{Kind::name, false}}));

  const auto methodOnly = accountPage(signedIn(nullopt, nullopt, AuthProvider::apple));
  EXPECT_FALSE(methodOnly.profileBlock);
  EXPECT_TRUE(methodOnly.detailsCard);
  EXPECT_EQ(methodOnly.rows[0].value, "Apple");

  const auto signedOut = accountPage(AccountEnvironmentView{true, nullopt, nullopt});
  EXPECT_FALSE(signedOut.profileBlock || signedOut.detailsCard);
}

TEST(AccountPage, TheDeletionAddressIsASecurePageOfThatPath) {
  EXPECT_EQ(deleteAccountURL(string(" https://tavrin.dev/delete-account ")), "https://tavrin.dev/delete-account");
  for (const char* refused : {"http://tavrin.dev/delete-account", "https://tavrin.dev/delete", "https://u@tavrin.dev/delete-account",
                              "https:///delete-account", "file:///delete-account", ""})
    EXPECT_EQ(deleteAccountURL(string(refused)), nullopt) << refused;
  EXPECT_EQ(deleteAccountURL(nullopt), nullopt);
}

TEST(AccountPage, TheSignInMethodOfAUserRecord) {
  using account::IdentityRecord;
  using account::signInProvider;
  using Clock = std::chrono::system_clock;
  const auto at = [](int seconds) { return Clock::time_point(std::chrono::seconds(seconds)); };
  EXPECT_EQ(signInProvider({{"google", at(10)}, {"email", at(20)}}, nullopt), AuthProvider::email);
  EXPECT_EQ(signInProvider({{"google", at(20)}, {"apple", at(20)}}, nullopt), AuthProvider::google);
  EXPECT_EQ(signInProvider({{"google", nullopt}, {"apple", nullopt}}, string("Apple")), AuthProvider::apple);
  EXPECT_EQ(signInProvider({{"google", nullopt}, {"apple", nullopt}}, nullopt), AuthProvider::google);
  EXPECT_EQ(signInProvider({}, nullopt), nullopt);
  EXPECT_EQ(signInProvider({{"GitHub", at(5)}}, string("email")), nullopt);
}

}  // namespace
