/*
 * Turns the account environment, billing and settings facts into plain view values, keeping no
 * state. The profile card, the settings profile and the Account page all take name and picture
 * from sidebarIdentity, so they agree on who is shown; what they pass as fallback decides what
 * appears when it finds no name. The text helpers work on UTF-8 names and settings, and the photo
 * decoder and the deletion address check return none for input that fails their conditions.
 */
#include "presentation/account_pages.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "presentation/phone_app_link.hpp"
#include "task/task_text.hpp"

namespace presentation {

namespace {

// The root locale keeps the result independent of the system language: a Turkish locale would turn
// "i" into a dotted capital. Full case mapping can lengthen the text, as "ß" becomes "SS", so one
// initial may come out as two letters.
std::string upperCased(std::string_view text) {
  auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool spaceOrTab(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

// Moves by whole code points. Ill-formed UTF-8 gives a negative c and ends the trimming there, so
// such bytes stay. For a tab, a space, "Ann" and a no-break space (7 bytes), start stops at 2 and
// end goes from 7 back to 5, leaving "Ann". All-blank text gives an empty string.
std::string trimSpacesAndTabs(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    if (c < 0 || !spaceOrTab(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !spaceOrTab(c)) break;
    end = previous;
  }
  return std::string(text.substr(std::size_t(start), std::size_t(end - start)));
}

std::string avatarInitials(std::string_view name) {
  // Only the blank splits: tabs and line breaks belong to the words.
  std::string initials;
  int words = 0;
  std::size_t i = 0;
  // "Ann  Lee Fox" takes "A" from the word at bytes 0 to 3, skips both blanks, takes "L" from the
  // word at 5 to 8 and stops at two words: "AL".
  while (i < name.size() && words < 2) {
    while (i < name.size() && name[i] == ' ') ++i;
    if (i == name.size()) break;
    const auto end = std::min(name.find(' ', i), name.size());
    initials += firstCharacters(name.substr(i, end - i), 1);
    ++words;
    i = end;
  }
  return upperCased(initials);
}

std::string accountPageInitial(std::string_view name) {
  return upperCased(firstCharacters(trimSpacesAndTabs(name), 1));
}

std::optional<files::RgbImage> decodeAvatarPhoto(const std::optional<protocol::Bytes>& photo) {
  if (!photo || photo->empty() || photo->size() > files::avatarInputLimit) return std::nullopt;
  // The header names the bitmap's size before a byte is decoded.
  const auto header = files::readImageHeader(*photo);
  if (!header || header->width == 0 || header->height == 0 || header->width > files::avatarPixelLimit ||
      header->height > files::avatarPixelLimit || header->imageCount != 1)
    return std::nullopt;
  auto image = files::decodeImage(*photo);
  // The product is computed in size_t, and a returned image holds exactly three bytes per pixel:
  // 12 for 2 by 2.
  if (!image || image->width == 0 || image->height == 0 ||
      image->pixels.size() != std::size_t(image->width) * image->height * 3)
    return std::nullopt;
  return image;
}

// An account held while there is no configuration counts as signed out. A true result also means
// the account has a value, which callers rely on when they dereference it.
bool isSignedIn(const AccountEnvironmentView& environment) {
  return environment.configured && environment.account.has_value();
}

SidebarIdentity sidebarIdentity(const AccountEnvironmentView& environment, const SidebarIdentity& fallback) {
  if (!isSignedIn(environment)) return fallback;
  const auto& account = *environment.account;
  if (account.profile.name) return {account.profile.name, environment.avatar};
  if (account.email) return {account.email, environment.avatar};
  return fallback;
}

std::optional<MacAccount> settingsProfile(const AccountEnvironmentView& environment) {
  if (!isSignedIn(environment)) return std::nullopt;
  const auto identity = sidebarIdentity(environment, {});
  if (!identity.name) return std::nullopt;
  return MacAccount{*identity.name, identity.avatar};
}

ProfileCardView profileCard(const AccountEnvironmentView& environment, const std::optional<BillingView>& billing,
                            const std::optional<MacAccount>& fallback) {
  ProfileCardView card;
  SidebarIdentity fallbackIdentity;
  if (fallback) fallbackIdentity = {fallback->name, fallback->photo};
  const auto identity = sidebarIdentity(environment, fallbackIdentity);
  if (!identity.name) return card;
  card.shown = true;
  card.account = {*identity.name, identity.avatar};
  // A card drawn from the fallback while signed out still shows a name and photo, but has no plan
  // line, no click and no More button.
  const bool signedIn = isSignedIn(environment);
  if (signedIn && billing && billing->loaded && billing->mode && (*billing->mode == "shadow" || *billing->mode == "enforce") &&
      billing->planName)
    card.plan = PlanLine{*billing->planName, billing->plan, billing->paid};
  card.canOpen = signedIn;
  card.hasMore = signedIn;
  card.nameTrailingInset = card.hasMore ? 5 : 0;
  return card;
}

SettingsView settingsView(const SettingsFacts& facts) {
  SettingsView view;
  // Asking for the Account page is not enough: without a profile the ordinary sections are built
  // instead. When the page does show, the other flags stay false.
  if (facts.showingAccount && facts.profile) {
    view.accountPage = true;
    return view;
  }
  view.accountSection = facts.profile.has_value();
  view.generalSection = facts.anywhere != AnywhereRow::unavailable;
  view.waitingLine = facts.anywhere == AnywhereRow::waitingForPhone;
  view.updateSection = facts.updatesConfigured;
  view.phoneAppSection = facts.phoneAppURL.has_value();
  return view;
}

std::string_view providerWord(account::AuthProvider provider) {
  switch (provider) {
    case account::AuthProvider::apple: return "Apple";
    case account::AuthProvider::google: return "Google";
    case account::AuthProvider::email: return "Email";
  }
  return "";
}

AccountPageView accountPage(const AccountEnvironmentView& environment) {
  AccountPageView page;
  const auto identity = sidebarIdentity(environment, {});
  if (identity.name) {
    page.profileBlock = true;
    page.displayName = *identity.name;
    page.initial = accountPageInitial(*identity.name);
    page.avatar = identity.avatar;
  }
  if (!isSignedIn(environment)) return page;
  const auto& account = *environment.account;
  using Kind = AccountPageRow::Kind;
  // The name row shows the profile's name only, never the e-mail in its place.
  if (account.profile.name) page.rows.push_back({Kind::name, "Name", *account.profile.name, std::nullopt, false});
  // The divider flag is computed before the row is added, so the first row has none. With an
  // e-mail and a provider but no name, the e-mail row gets false and the sign-in row true.
  if (account.email) page.rows.push_back({Kind::email, "Email", *account.email, std::nullopt, !page.rows.empty()});
  if (account.profile.provider)
    page.rows.push_back({Kind::signInMethod, "Sign-in method", std::string(providerWord(*account.profile.provider)),
                         account.profile.provider, !page.rows.empty()});
  page.detailsCard = !page.rows.empty();
  return page;
}

std::optional<std::string> deleteAccountURL(const std::optional<std::string>& setting) {
  if (!setting) return std::nullopt;
  const std::string text = trimSpacesAndTabs(*setting);
  const auto url = parseRawURL(text);
  // The path must match exactly, so "/delete-account/" is turned down, as is an address carrying a
  // user name or password.
  if (!url || url->scheme != "https" || !url->hasAuthority || url->host.empty() || url->user || url->password ||
      url->path != "/delete-account")
    return std::nullopt;
  return text;
}

}  // namespace presentation
